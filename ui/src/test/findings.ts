// Cleanup findings for tests: every text names its rule and path, so a test
// can tell which finding a group took its texts from.
import type { Finding, FindingAction, SafetyLevel } from '../api/scans';

export function finding(path: string, ruleName: string, sizeBytes: number, risk: SafetyLevel, action: FindingAction, extra: Partial<Finding> = {}): Finding {
  return {
    id: path,
    ruleId: ruleName.toLowerCase().replace(/\s+/g, '.'),
    ruleName,
    name: path.split('/').at(-1) ?? path,
    path,
    sizeBytes,
    itemCount: 1,
    reason: `${ruleName} reason for ${path}`,
    impact: `${ruleName} impact for ${path}`,
    recovery: `${ruleName} recovery for ${path}`,
    risk,
    safetyReasons: [],
    category: 'system_junk',
    modifiedAt: null,
    confidence: 0.5,
    action,
    ...extra,
  };
}
