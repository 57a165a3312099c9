// Security: status, malware scan, quarantine, history, startup items, network.
import { invokeCommand } from '../lib/bridge';

export type SecurityLevel = 'protected' | 'scan_recommended' | 'at_risk';
export type Severity = 'info' | 'low' | 'medium' | 'high' | 'critical';
export type ScanScope = 'quick' | 'full' | 'custom';

export interface SecurityStatus {
  level: SecurityLevel;
  headline: string;
  onDemandEngine: string;
  realtimeProtection: string;
  definitionsCount: number;
  definitionsVersion: string | null;
  lastScanAt: string | null;
  filesScanned: number;
  threatsDetected: number;
  suspiciousItems: number;
  unresolvedThreats: number;
  quarantinedItems: number;
  fullDiskAccess: boolean;
  reputationService: string;
  yaraEngine: string;
}

export interface Detection {
  id: string;
  path: string;
  class: 'threat' | 'suspicious';
  name: string;
  reason: string;
  engine: 'signature' | 'heuristic' | 'codesign' | 'persistence';
  severity: Severity;
  sha256: string | null;
  sizeBytes: number;
  /** The installed package the file belongs to; the package system repairs it, so it is never quarantined. */
  package: string | null;
}
export interface SecurityScanResult {
  scanId: string;
  scope: 'Quick' | 'Full' | 'Custom';
  startedAt: string;
  finishedAt: string;
  filesScanned: number;
  skipped: number;
  errors: number;
  detections: Detection[];
}

export interface QuarantineRecord {
  id: string;
  originalPath: string;
  sha256: string;
  sizeBytes: number;
  detectionName: string;
  detectionReason: string;
  engine: string;
  severity: Severity;
  status: 'quarantined' | 'restored' | 'deleted';
  createdAt: string;
  updatedAt: string;
}

export interface SecurityEvent {
  id: string;
  kind: string;
  severity: Severity;
  title: string;
  detail: string | null;
  path: string | null;
  createdAt: string;
}

export type Trust = 'apple' | 'identified' | 'ad_hoc' | 'unsigned' | 'invalid' | 'unknown' | 'missing' | 'not_code';
export interface StartupCategory {
  category: string;
  label: string;
  count: number;
  why: string;
}
export interface StartupItem {
  id: string;
  category: string;
  label: string;
  program: string | null;
  path: string;
  authority: string | null;
  trust: Trust;
  trustLabel: string;
  severity: Severity;
  needsReview: boolean;
  disabled: boolean;
  riskyLocation: boolean;
  canDisable: boolean;
  whyNot: string | null;
}
export interface StartupInventory {
  total: number;
  needsReview: number;
  accountable: number;
  orphaned: number;
  locationsChecked: number;
  categories: StartupCategory[];
  items: StartupItem[];
}

export type Reach = 'this_mac' | 'one_network' | 'every_network';
export interface NetworkConnection {
  remote: string;
  scope: 'internet' | 'private_network' | 'loopback';
  scopeLabel: string;
  protocol: string;
  state: string;
  count: number;
  bytesIn: number;
  bytesOut: number;
}
export interface NetworkListener {
  protocol: string;
  port: number;
  address: string | null;
  reach: Reach;
  reachLabel: string;
}
export interface NetworkApp {
  id: string;
  name: string;
  path: string | null;
  processes: { name: string; pid: number }[];
  trust: Trust;
  trustLabel: string;
  authority: string | null;
  riskyLocation: boolean;
  severity: Severity;
  needsReview: boolean;
  bytesIn: number;
  bytesOut: number;
  connections: NetworkConnection[];
  connectionsTotal: number;
  internetConnections: number;
  privateConnections: number;
  listeners: NetworkListener[];
  exposure: Reach | null;
  startedBy: { label: string; plist: string; categoryLabel: string; canDisable: boolean; whyNot: string | null } | null;
  canQuit: boolean;
  whyNotQuit: string | null;
  reasons: string[];
}
export interface NetworkSnapshot {
  takenAt: string;
  summary: {
    apps: number;
    needsReview: number;
    openPorts: number;
    bytesIn: number;
    bytesOut: number;
    exposedApps: number;
  };
  firewall: {
    enabled: boolean | null;
    blockAll: boolean;
    stealth: boolean;
    allowsSigned: boolean;
    summary: string;
  };
  coverage: string;
  apps: NetworkApp[];
}

export interface DefinitionsImport {
  version: string;
  entries: number;
}

export const securityApi = {
  status: () => invokeCommand<SecurityStatus>('security_status', {}),
  startScan: (scope: ScanScope, roots: string[] | null = null) =>
    invokeCommand<string>('start_security_scan', { scope, roots }),
  persistence: () => invokeCommand<StartupInventory>('security_persistence_inventory', {}),
  setStartupItemEnabled: (path: string, enabled: boolean) =>
    invokeCommand<boolean>('security_set_startup_item_enabled', { path, enabled }),
  networkActivity: () => invokeCommand<NetworkSnapshot>('security_network_activity', {}),
  quitNetworkApp: (id: string) => invokeCommand<unknown>('security_quit_network_app', { id }),
  history: (limit = 200) => invokeCommand<SecurityEvent[]>('list_threat_history', { limit }),
  quarantine: () => invokeCommand<QuarantineRecord[]>('list_quarantine', {}),
  quarantineDetection: (detectionId: string) => invokeCommand<QuarantineRecord>('quarantine_file', { detectionId }),
  restore: (id: string, overrideDetection = false) =>
    invokeCommand<QuarantineRecord>('restore_quarantined_file', { id, overrideDetection }),
  deletePermanently: (id: string) => invokeCommand<QuarantineRecord>('delete_quarantined_file', { id }),
  importDefinitions: (bundlePath: string, signaturePath: string) =>
    invokeCommand<DefinitionsImport>('import_threat_definitions', { bundlePath, signaturePath }),
} as const;
