// The Protect pages' shared tables and small functions: security levels,
// severities, detection engines, event groups and the dates of the history.
import type { SecurityLevel, Severity } from '../../api/security';
import type { Tone } from '../../components/ui/tone';
import { VelmorError } from '../../lib/bridge';
import { dateTimeFormat } from '../../lib/format';

export const SecurityLevelMeta: Record<SecurityLevel, { label: string; tone: Tone; explanation: string }> = {
  protected: { label: 'Protected', tone: 'success', explanation: 'No threats found in your last scan (on-demand).' },
  scan_recommended: {
    label: 'Scan recommended',
    tone: 'warning',
    explanation: 'There is no recent on-demand scan. Run a scan to check your computer.',
  },
  at_risk: {
    label: 'At risk',
    tone: 'danger',
    explanation: 'Your last scan found threats that are still on your computer.',
  },
};

export const REALTIME_PROTECTION_TEXT = 'Real-time protection requires a privileged file-access monitor (fanotify), which Velmor does not ship yet. Velmor Shield checks files when you run a scan.';

export const severityRank: Record<Severity, number> = { critical: 4, high: 3, medium: 2, low: 1, info: 0 };

export type EngineInfo = { label: string; explanation: string };

export const DetectionEngineMeta: Record<string, EngineInfo> = {
  signature: { label: 'Signature match', explanation: 'The file matches a signed malware definition or the EICAR test signature.' },
  heuristic: { label: 'Heuristic', explanation: 'A behavioural rule flagged this item. It is not a confirmed malware match.' },
  codesign: {
    label: 'Code signature check',
    explanation: 'Code-signature verification failed for this app. It may have been modified after signing.',
  },
  persistence: {
    label: 'Persistence check',
    explanation: 'A background launch item looks unusual. Review what it starts before removing it.',
  },
};

export function humanizeKey(key: string): string {
  const spaced = key.replace(/[_-]+/g, ' ').trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function engineInfo(engine: string): EngineInfo {
  return Object.hasOwn(DetectionEngineMeta, engine)
    ? (DetectionEngineMeta[engine] as EngineInfo)
    : { label: humanizeKey(engine), explanation: "Detected by Velmor Shield's on-demand engine." };
}

// An application whose signature check failed is never offered for quarantine,
// nor a file an installed package owns (moving it would break the package; the
// back end refuses it). Results stored before the package was named lack it.
export function canQuarantine(detection: { engine: string; package?: string | null }): boolean {
  return detection.engine !== 'codesign' && (detection.package ?? null) === null;
}

export function engineStateBadge(state: string): { label: string; tone: Tone } {
  if (state === 'active') return { label: 'Active', tone: 'success' };
  if (state === 'not_yet_available') return { label: 'Not yet available', tone: 'neutral' };
  return { label: humanizeKey(state), tone: 'neutral' };
}

export type ThreatEventGroup = 'detections' | 'quarantine' | 'scans' | 'definitions' | 'other';

export const ThreatEventGroups: Record<string, ThreatEventGroup> = {
  detection: 'detections',
  quarantined: 'quarantine',
  restored: 'quarantine',
  deleted: 'quarantine',
  scan_started: 'scans',
  scan_completed: 'scans',
  scan_cancelled: 'scans',
  definitions_updated: 'definitions',
  definitions_rejected: 'definitions',
};

export function eventGroup(kind: string): ThreatEventGroup {
  return Object.hasOwn(ThreatEventGroups, kind) ? (ThreatEventGroups[kind] as ThreatEventGroup) : 'other';
}

// The back end refuses a restore of a file that still matches a definition
// with this kind and a message naming it; the page asks before forcing it.
export function isStillMatchesError(error: unknown): boolean {
  const value = VelmorError.from(error);
  return value.kind === 'QuarantineFailed' && value.message.toLowerCase().includes('still matches');
}

export function shortHash(hash: string, keep = 12): string {
  return hash.length > keep * 2 ? `${hash.slice(0, keep)}…${hash.slice(-6)}` : hash;
}

function parsed(time: string | null | undefined): Date | null {
  if (time === null || time === undefined || time === '') return null;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

const two = (value: number) => String(value).padStart(2, '0');

export function dayKey(time: string | Date): string {
  const date = typeof time === 'string' ? parsed(time) : time;
  if (date === null) return 'unknown';
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

export function dayHeading(key: string, now: Date = new Date()): string {
  if (key === dayKey(now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (key === dayKey(yesterday)) return 'Yesterday';
  const [year, month, day] = key.split('-').map(Number);
  if (year === undefined || month === undefined || day === undefined || [year, month, day].some(Number.isNaN)) return key;
  return dateTimeFormat({ weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }).format(new Date(year, month - 1, day));
}

export type DayGroup<T> = { key: string; events: T[] };

// Keeps the list's order: a day interrupted by another day starts a new group.
export function groupEventsByDay<T extends { createdAt: string }>(events: readonly T[]): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  let current: DayGroup<T> | null = null;
  for (const event of events) {
    const key = dayKey(event.createdAt);
    if (current === null || current.key !== key) {
      current = { key, events: [] };
      groups.push(current);
    }
    current.events.push(event);
  }
  return groups;
}

export function formatTime(time: string | null | undefined): string {
  const date = parsed(time);
  return date === null ? '' : dateTimeFormat({ hour: 'numeric', minute: '2-digit' }).format(date);
}

export function formatDateTime(time: string | null | undefined): string {
  const date = parsed(time);
  if (date === null) return '—';
  return dateTimeFormat({ year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(date);
}
