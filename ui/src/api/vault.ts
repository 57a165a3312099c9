// The password vault. Operations that carry a password are called directly
// (see useSensitiveAction), never through a cached mutation.
import { invokeCommand } from '../lib/bridge';

export interface VaultStatus {
  initialized: boolean;
  locked: boolean;
  itemCount: number;
  retryAfterSeconds: number;
  integrityFailures: number;
}

export type ItemKind = 'login' | 'credit_card' | 'secure_note' | 'identity' | 'wifi';
export type VaultField = 'password' | 'totpSecret' | 'totpCode' | 'cardNumber' | 'cardCvv' | 'notes' | 'username';

export interface ItemSummary {
  id: string;
  kind: ItemKind;
  title: string;
  subtitle: string;
  favorite: boolean;
  tags: string[];
  urls: string[];
  updatedAt: string;
  hasTotp: boolean;
}
export interface ItemDetail {
  id: string;
  kind: ItemKind;
  title: string;
  favorite: boolean;
  tags: string[];
  createdAt: string;
  updatedAt: string;
  username: string | null;
  urls: string[];
  hasPassword: boolean;
  passwordUpdatedAt: string | null;
  hasTotp: boolean;
  cardholder: string | null;
  cardLast4: string | null;
  cardExpiry: string | null;
  hasCardNumber: boolean;
  hasCvv: boolean;
  firstName: string | null;
  lastName: string | null;
  email: string | null;
  phone: string | null;
  address: string | null;
  ssid: string | null;
  wifiSecurity: string | null;
  hasNotes: boolean;
}
// A null secret keeps the stored value when an item is edited (and means
// "none" for a new one). Plain fields are always text: the back end refuses
// null for them.
export interface SaveItemInput {
  id?: string;
  kind: ItemKind;
  title: string;
  favorite: boolean;
  tags: string[];
  username: string;
  password: string | null;
  urls: string[];
  totpSecret: string | null;
  notes: string | null;
  cardholder: string;
  cardNumber: string | null;
  cardExpiry: string;
  cardCvv: string | null;
  firstName: string;
  lastName: string;
  email: string;
  phone: string;
  address: string;
  ssid: string;
  wifiSecurity: string;
}

export interface GeneratorOptions {
  length: number;
  uppercase: boolean;
  lowercase: boolean;
  digits: boolean;
  symbols: boolean;
  avoidAmbiguous: boolean;
}
export interface GeneratedPassword {
  password: string;
  entropyBits: number;
  strengthScore: 0 | 1 | 2 | 3 | 4;
}

export type PasswordIssue = 'weak' | 'reused' | 'old' | 'missing_username';
export interface PasswordHealthItem {
  id: string;
  title: string;
  domain: string | null;
  strengthScore: number;
  reuseCount: number;
  ageDays: number;
  hasUsername: boolean;
  hasTotp: boolean;
  issues: PasswordIssue[];
}
export interface PasswordHealthReport {
  score: number;
  totalLogins: number;
  weak: number;
  reused: number;
  old: number;
  missingUsername: number;
  withoutMfa: number;
  items: PasswordHealthItem[];
  analyzedAt: string;
}
export interface BreachCheckReport {
  checked: number;
  breached: { itemId: string; title: string; breachCount: number }[];
  prefixesSent: number;
  destination: string;
  dataSent: string;
}

export const vaultApi = {
  status: () => invokeCommand<VaultStatus>('vault_status', {}),
  create: (masterPassword: string) => invokeCommand<VaultStatus>('vault_create', { masterPassword }),
  unlock: (masterPassword: string) => invokeCommand<VaultStatus>('vault_unlock', { masterPassword }),
  lock: () => invokeCommand<VaultStatus>('vault_lock', {}),
  changeMasterPassword: (currentPassword: string, newPassword: string) =>
    invokeCommand<VaultStatus | null>('vault_change_master_password', { currentPassword, newPassword }),
  list: () => invokeCommand<ItemSummary[]>('vault_list_items', {}),
  get: (id: string) => invokeCommand<ItemDetail>('vault_get_item', { id }),
  revealField: (id: string, field: VaultField) => invokeCommand<string>('vault_reveal_field', { id, field }),
  copyField: (id: string, field: VaultField) => invokeCommand<number>('vault_copy_field', { id, field }),
  save: (input: SaveItemInput) => invokeCommand<ItemDetail>('vault_save_item', { input }),
  remove: (id: string) => invokeCommand<null>('vault_delete_item', { id }),
  toggleFavorite: (id: string) => invokeCommand<ItemDetail>('vault_toggle_favorite', { id }),
  generate: (options: GeneratorOptions) => invokeCommand<GeneratedPassword>('vault_generate_password', { options }),
  health: () => invokeCommand<PasswordHealthReport>('vault_password_health', {}),
  breachCheck: () => invokeCommand<BreachCheckReport>('vault_breach_check', {}),
} as const;
