import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ExecuteRequest } from './cleanup';
import type { Settings } from './app';
import type { SaveItemInput } from './vault';
import * as api from './index';

type Call = [command: string, args: Record<string, unknown>];
let calls: Call[];

beforeEach(() => {
  calls = [];
  window.__VELMOR__ = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      return null;
    },
    listen: async () => () => undefined,
  };
});
afterEach(() => {
  delete window.__VELMOR__;
});

const settings = { theme: 'dark' } as Settings;
const request: ExecuteRequest = { source: 'smart_clean', paths: ['/a'], confirmed: true, acknowledgeReview: false };
const input = { kind: 'login', title: 'Mail' } as SaveItemInput;
const largeOptions = { roots: ['~/Downloads'], minSizeBytes: 1, includeHidden: false };
const generator = { length: 20, uppercase: true, lowercase: true, digits: true, symbols: false, avoidAmbiguous: true };

// [area, operation, call, command, arguments sent]. Calls without optional
// arguments show the defaults the operation fills in.
const table: [string, string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['appApi', 'info', () => api.appApi.info(), 'get_app_info', {}],
  ['appApi', 'home', () => api.appApi.home(), 'get_home_summary', {}],
  ['appApi', 'health', () => api.appApi.health(), 'get_health_report', {}],
  ['appApi', 'permissions', () => api.appApi.permissions(), 'get_permissions_status', {}],
  ['appApi', 'openPrivacySettings', () => api.appApi.openPrivacySettings('Notifications'), 'open_privacy_settings', { pane: 'Notifications' }],
  ['appApi', 'privacyReport', () => api.appApi.privacyReport(), 'get_privacy_report', {}],
  ['appApi', 'completeOnboarding', () => api.appApi.completeOnboarding(), 'complete_onboarding', {}],
  ['appApi', 'settings', () => api.appApi.settings(), 'get_settings', {}],
  ['appApi', 'updateSettings', () => api.appApi.updateSettings(settings), 'update_settings', { settings }],
  ['jobsApi', 'cancel', () => api.jobsApi.cancel('j'), 'cancel_job', { jobId: 'j' }],
  ['jobsApi', 'pause', () => api.jobsApi.pause('j'), 'pause_job', { jobId: 'j' }],
  ['jobsApi', 'resume', () => api.jobsApi.resume('j'), 'resume_job', { jobId: 'j' }],
  ['jobsApi', 'result', () => api.jobsApi.result('j'), 'get_job_result', { jobId: 'j' }],
  ['jobsApi', 'active', () => api.jobsApi.active(), 'list_active_jobs', {}],
  ['scansApi', 'storageSummary', () => api.scansApi.storageSummary(), 'get_storage_summary', {}],
  ['scansApi', 'startStorageBreakdown', () => api.scansApi.startStorageBreakdown(), 'start_storage_breakdown', {}],
  ['scansApi', 'startSmartScan', () => api.scansApi.startSmartScan(), 'start_smart_scan', {}],
  ['scansApi', 'startDeveloperScan', () => api.scansApi.startDeveloperScan(['/p']), 'start_developer_scan', { projectRoots: ['/p'] }],
  ['scansApi', 'startLargeFiles', () => api.scansApi.startLargeFiles(largeOptions), 'start_large_files_scan', { options: largeOptions }],
  ['scansApi', 'startOldFiles', () => api.scansApi.startOldFiles({ ...largeOptions, olderThanDays: 9 }), 'start_old_files_scan', { options: { ...largeOptions, olderThanDays: 9 } }],
  ['scansApi', 'startDuplicates', () => api.scansApi.startDuplicates({ roots: ['/d'] }), 'start_duplicates_scan', { options: { roots: ['/d'] } }],
  ['scansApi', 'reveal', () => api.scansApi.reveal('/a'), 'reveal_in_finder', { path: '/a' }],
  ['cleanupApi', 'preview', () => api.cleanupApi.preview(['/a']), 'preview_cleanup', { paths: ['/a'] }],
  ['cleanupApi', 'execute', () => api.cleanupApi.execute(request), 'execute_cleanup', { request }],
  ['cleanupApi', 'history', () => api.cleanupApi.history(), 'list_cleanup_history', { limit: 50 }],
  ['cleanupApi', 'undo', () => api.cleanupApi.undo('op'), 'undo_cleanup', { operationId: 'op' }],
  ['cleanupApi', 'restoreItem', () => api.cleanupApi.restoreItem(4), 'restore_cleanup_item', { itemId: 4 }],
  ['cleanupApi', 'exclusions', () => api.cleanupApi.exclusions(), 'list_exclusions', {}],
  ['cleanupApi', 'addExclusion', () => api.cleanupApi.addExclusion('extension', 'log'), 'add_exclusion', { kind: 'extension', value: 'log', note: null }],
  ['cleanupApi', 'removeExclusion', () => api.cleanupApi.removeExclusion('x'), 'remove_exclusion', { id: 'x' }],
  ['cleanupApi', 'evaluate', () => api.cleanupApi.evaluate('/a'), 'evaluate_safety', { path: '/a' }],
  ['organizerApi', 'folders', () => api.organizerApi.folders(), 'get_organizer_folders', {}],
  ['organizerApi', 'rulePlan', () => api.organizerApi.rulePlan('downloads'), 'create_rule_organization_plan', { folder: 'downloads' }],
  ['organizerApi', 'validate', () => api.organizerApi.validate('p'), 'validate_organization_plan', { planId: 'p' }],
  ['organizerApi', 'execute', () => api.organizerApi.execute('p', [0, 2]), 'execute_organization_plan', { planId: 'p', selected: [0, 2], confirmed: true }],
  ['applicationsApi', 'startList', () => api.applicationsApi.startList(), 'start_list_applications', {}],
  ['applicationsApi', 'icon', () => api.applicationsApi.icon('/A.app'), 'get_app_icon', { path: '/A.app' }],
  ['applicationsApi', 'open', () => api.applicationsApi.open('/A.app'), 'open_application', { path: '/A.app' }],
  ['applicationsApi', 'uninstallPreview', () => api.applicationsApi.uninstallPreview('/A.app'), 'uninstall_preview', { path: '/A.app' }],
  ['applicationsApi', 'uninstall', () => api.applicationsApi.uninstall('/A.app', ['/x']), 'uninstall_application', { appPath: '/A.app', paths: ['/x'], confirmed: true }],
  ['securityApi', 'status', () => api.securityApi.status(), 'security_status', {}],
  ['securityApi', 'startScan', () => api.securityApi.startScan('quick'), 'start_security_scan', { scope: 'quick', roots: null }],
  ['securityApi', 'persistence', () => api.securityApi.persistence(), 'security_persistence_inventory', {}],
  ['securityApi', 'setStartupItemEnabled', () => api.securityApi.setStartupItemEnabled('/p.plist', false), 'security_set_startup_item_enabled', { path: '/p.plist', enabled: false }],
  ['securityApi', 'networkActivity', () => api.securityApi.networkActivity(), 'security_network_activity', {}],
  ['securityApi', 'quitNetworkApp', () => api.securityApi.quitNetworkApp('n'), 'security_quit_network_app', { id: 'n' }],
  ['securityApi', 'history', () => api.securityApi.history(), 'list_threat_history', { limit: 200 }],
  ['securityApi', 'quarantine', () => api.securityApi.quarantine(), 'list_quarantine', {}],
  ['securityApi', 'quarantineDetection', () => api.securityApi.quarantineDetection('d'), 'quarantine_file', { detectionId: 'd' }],
  ['securityApi', 'restore', () => api.securityApi.restore('q'), 'restore_quarantined_file', { id: 'q', overrideDetection: false }],
  ['securityApi', 'deletePermanently', () => api.securityApi.deletePermanently('q'), 'delete_quarantined_file', { id: 'q' }],
  ['securityApi', 'importDefinitions', () => api.securityApi.importDefinitions('/b', '/s'), 'import_threat_definitions', { bundlePath: '/b', signaturePath: '/s' }],
  ['vaultApi', 'status', () => api.vaultApi.status(), 'vault_status', {}],
  ['vaultApi', 'create', () => api.vaultApi.create('pw'), 'vault_create', { masterPassword: 'pw' }],
  ['vaultApi', 'unlock', () => api.vaultApi.unlock('pw'), 'vault_unlock', { masterPassword: 'pw' }],
  ['vaultApi', 'lock', () => api.vaultApi.lock(), 'vault_lock', {}],
  ['vaultApi', 'changeMasterPassword', () => api.vaultApi.changeMasterPassword('a', 'b'), 'vault_change_master_password', { currentPassword: 'a', newPassword: 'b' }],
  ['vaultApi', 'list', () => api.vaultApi.list(), 'vault_list_items', {}],
  ['vaultApi', 'get', () => api.vaultApi.get('i'), 'vault_get_item', { id: 'i' }],
  ['vaultApi', 'revealField', () => api.vaultApi.revealField('i', 'totpCode'), 'vault_reveal_field', { id: 'i', field: 'totpCode' }],
  ['vaultApi', 'copyField', () => api.vaultApi.copyField('i', 'password'), 'vault_copy_field', { id: 'i', field: 'password' }],
  ['vaultApi', 'save', () => api.vaultApi.save(input), 'vault_save_item', { input }],
  ['vaultApi', 'remove', () => api.vaultApi.remove('i'), 'vault_delete_item', { id: 'i' }],
  ['vaultApi', 'toggleFavorite', () => api.vaultApi.toggleFavorite('i'), 'vault_toggle_favorite', { id: 'i' }],
  ['vaultApi', 'generate', () => api.vaultApi.generate(generator), 'vault_generate_password', { options: generator }],
  ['vaultApi', 'health', () => api.vaultApi.health(), 'vault_password_health', {}],
  ['vaultApi', 'breachCheck', () => api.vaultApi.breachCheck(), 'vault_breach_check', {}],
  ['cloudApi', 'status', () => api.cloudApi.status(), 'cloud_status', {}],
  ['cloudApi', 'signup', () => api.cloudApi.signup('a@b.c', 'pw'), 'cloud_signup', { email: 'a@b.c', password: 'pw' }],
  ['cloudApi', 'verifyEmail', () => api.cloudApi.verifyEmail('123'), 'cloud_verify_email', { token: '123' }],
  ['cloudApi', 'resendVerification', () => api.cloudApi.resendVerification('a@b.c'), 'cloud_resend_verification', { email: 'a@b.c' }],
  ['cloudApi', 'login', () => api.cloudApi.login('a@b.c', 'pw'), 'cloud_login', { email: 'a@b.c', password: 'pw' }],
  ['cloudApi', 'signInGoogle', () => api.cloudApi.signInGoogle(), 'cloud_sign_in_google', {}],
  ['cloudApi', 'signInApple', () => api.cloudApi.signInApple(), 'cloud_sign_in_apple', {}],
  ['cloudApi', 'logout', () => api.cloudApi.logout(), 'cloud_logout', {}],
  ['cloudApi', 'forgotPassword', () => api.cloudApi.forgotPassword('a@b.c'), 'cloud_forgot_password', { email: 'a@b.c' }],
  ['cloudApi', 'resetPassword', () => api.cloudApi.resetPassword('t', 'pw'), 'cloud_reset_password', { token: 't', newPassword: 'pw' }],
  ['cloudApi', 'sessions', () => api.cloudApi.sessions(), 'cloud_sessions', {}],
  ['cloudApi', 'revokeSession', () => api.cloudApi.revokeSession('s'), 'cloud_revoke_session', { id: 's' }],
  ['cloudApi', 'deleteAccount', () => api.cloudApi.deleteAccount(null), 'cloud_delete_account', { password: null }],
  ['cloudApi', 'syncVault', () => api.cloudApi.syncVault(), 'cloud_sync_vault', {}],
  ['cloudApi', 'cancelGoogle', () => api.cloudApi.cancelGoogle(), 'cloud_cancel_google_sign_in', {}],
  ['cloudApi', 'listConflicts', () => api.cloudApi.listConflicts(), 'vault_list_conflicts', {}],
  ['cloudApi', 'restoreConflict', () => api.cloudApi.restoreConflict(3), 'vault_restore_conflict', { id: 3 }],
  ['cloudApi', 'discardConflict', () => api.cloudApi.discardConflict(3), 'vault_discard_conflict', { id: 3 }],
  ['aiApi', 'status', () => api.aiApi.status(), 'ai_status', {}],
  ['aiApi', 'chat', () => api.aiApi.chat([{ role: 'user', content: 'hi' }]), 'ai_chat', { messages: [{ role: 'user', content: 'hi' }] }],
  ['aiApi', 'previewContext', () => api.aiApi.previewContext(), 'ai_preview_context', {}],
  ['aiApi', 'history', () => api.aiApi.history(), 'ai_history', { limit: 100 }],
  ['aiApi', 'createOrganizationPlan', () => api.aiApi.createOrganizationPlan('downloads', 'by year'), 'create_ai_organization_plan', { folder: 'downloads', instruction: 'by year' }],
  ['aiApi', 'resetInstallId', () => api.aiApi.resetInstallId(), 'ai_reset_install_id', {}],
  ['aiApi', 'setProviderKey', () => api.aiApi.setProviderKey('sk-x'), 'ai_set_provider_key', { key: 'sk-x' }],
  ['aiApi', 'clearProviderKey', () => api.aiApi.clearProviderKey(), 'ai_clear_provider_key', {}],
];

describe('API objects', () => {
  it.each(table)('%s.%s sends %s with its keys and defaults', async (_area, _operation, call, command, args) => {
    await call();
    expect(calls).toEqual([[command, args]]);
  });

  it('has a row above for every operation of every API object', () => {
    const areas = ['appApi', 'jobsApi', 'scansApi', 'cleanupApi', 'organizerApi', 'applicationsApi', 'securityApi', 'vaultApi', 'cloudApi', 'aiApi'] as const;
    const operations = areas.flatMap((area) => Object.keys(api[area]).map((operation) => `${area}.${operation}`));
    expect(operations.sort()).toEqual(table.map(([area, operation]) => `${area}.${operation}`).sort());
  });

  it('passes caller-given optional values through', async () => {
    await api.cleanupApi.history(5);
    await api.securityApi.startScan('custom', ['/x']);
    await api.securityApi.restore('q', true);
    await api.cleanupApi.addExclusion('path', '/p', 'mine');
    expect(calls).toEqual([
      ['list_cleanup_history', { limit: 5 }],
      ['start_security_scan', { scope: 'custom', roots: ['/x'] }],
      ['restore_quarantined_file', { id: 'q', overrideDetection: true }],
      ['add_exclusion', { kind: 'path', value: '/p', note: 'mine' }],
    ]);
  });

  it('outside the desktop shell fails every operation with DesktopRuntimeRequired and sends nothing', async () => {
    const runtime = window.__VELMOR__;
    delete window.__VELMOR__;
    for (const [, , call] of table) {
      await expect(call()).rejects.toMatchObject({ kind: 'DesktopRuntimeRequired' });
    }
    expect(runtime).toBeDefined();
    expect(calls).toEqual([]);
  });
});
