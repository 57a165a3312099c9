// The file organizer's rule plans (AI plans are made through aiApi).
import { invokeCommand } from '../lib/bridge';
import type { CleanupOperation } from './cleanup';
import type { SafetyLevel } from './scans';

// The folders the organizer works on, as the back end names them.
export type OrganizerFolder = 'downloads' | 'desktop' | 'documents' | 'pictures';
// Where a folder is on this computer (it follows the desktop's own folder names).
export interface OrganizerFolderPath {
  folder: OrganizerFolder;
  path: string;
}

export interface PlannedOperation {
  index: number;
  source: string;
  destination: string;
  reason: string | null;
  confidence: number | null;
  sizeBytes: number;
  safety: SafetyLevel;
  valid: boolean;
  rejection: string | null;
  renamed: boolean;
}
export interface OrganizationPlan {
  id: string;
  origin: 'rules' | 'ai';
  folder: OrganizerFolder;
  instruction: string | null;
  summary: string | null;
  createdAt: string;
  validCount: number;
  rejectedCount: number;
  dataSent: string[];
  operations: PlannedOperation[];
}

export const organizerApi = {
  folders: () => invokeCommand<OrganizerFolderPath[]>('get_organizer_folders', {}),
  rulePlan: (folder: OrganizerFolder) => invokeCommand<OrganizationPlan>('create_rule_organization_plan', { folder }),
  validate: (planId: string) => invokeCommand<OrganizationPlan>('validate_organization_plan', { planId }),
  // The confirmation is the plan review that precedes this call.
  execute: (planId: string, selected: number[]) =>
    invokeCommand<CleanupOperation>('execute_organization_plan', { planId, selected, confirmed: true }),
} as const;
