// What the item editor holds and how it becomes the back end's save input.
import type { ItemDetail, ItemKind, SaveItemInput } from '../../api/vault';

export const WIFI_SECURITY_OPTIONS = ['WPA2/WPA3', 'WPA3', 'WPA2', 'WPA', 'WEP', 'None'] as const;

export interface EditorFields {
  title: string;
  favorite: boolean;
  tags: string;
  username: string;
  urls: string;
  cardholder: string;
  cardExpiry: string;
  firstName: string;
  lastName: string;
  email: string;
  phone: string;
  address: string;
  ssid: string;
  wifiSecurity: string;
}

export interface EditorSecrets {
  password: string;
  totpSecret: string;
  cardNumber: string;
  cardCvv: string;
  notes: string;
}

export const EMPTY_SECRETS: EditorSecrets = { password: '', totpSecret: '', cardNumber: '', cardCvv: '', notes: '' };

export function editorFieldsFrom(item?: ItemDetail): EditorFields {
  return {
    title: item?.title ?? '',
    favorite: item?.favorite ?? false,
    tags: item?.tags.join(', ') ?? '',
    username: item?.username ?? '',
    urls: item?.urls.join('\n') ?? '',
    cardholder: item?.cardholder ?? '',
    cardExpiry: item?.cardExpiry ?? '',
    firstName: item?.firstName ?? '',
    lastName: item?.lastName ?? '',
    email: item?.email ?? '',
    phone: item?.phone ?? '',
    address: item?.address ?? '',
    ssid: item?.ssid ?? '',
    wifiSecurity: item?.wifiSecurity || WIFI_SECURITY_OPTIONS[0],
  };
}

function pieces(text: string, separator: RegExp): string[] {
  return text
    .split(separator)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

const orNull = (text: string) => (text === '' ? null : text);
const withoutSpaces = (text: string) => orNull(text.replace(/\s+/g, ''));

export function toSaveItemInput(kind: ItemKind, id: string | undefined, fields: EditorFields, secrets: EditorSecrets): SaveItemInput {
  const is = (...kinds: ItemKind[]) => kinds.includes(kind);
  const plain = (text: string, ...kinds: ItemKind[]) => (is(...kinds) ? text : '');
  return {
    ...(id !== undefined ? { id } : {}),
    kind,
    title: fields.title.trim(),
    favorite: fields.favorite,
    tags: [...new Set(pieces(fields.tags, /,/))],
    username: plain(fields.username, 'login'),
    password: is('login', 'wifi') ? orNull(secrets.password) : null,
    urls: is('login') ? pieces(fields.urls, /[\n,]/) : [],
    totpSecret: is('login') ? withoutSpaces(secrets.totpSecret) : null,
    cardholder: plain(fields.cardholder, 'credit_card'),
    cardExpiry: plain(fields.cardExpiry, 'credit_card'),
    cardNumber: is('credit_card') ? withoutSpaces(secrets.cardNumber) : null,
    cardCvv: is('credit_card') ? orNull(secrets.cardCvv) : null,
    firstName: plain(fields.firstName, 'identity'),
    lastName: plain(fields.lastName, 'identity'),
    email: plain(fields.email, 'identity'),
    phone: plain(fields.phone, 'identity'),
    address: plain(fields.address, 'identity'),
    ssid: plain(fields.ssid, 'wifi'),
    wifiSecurity: plain(fields.wifiSecurity, 'wifi'),
    notes: orNull(secrets.notes),
  };
}
