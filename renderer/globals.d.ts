// Names the page scripts share with the layer and the libraries, for the type check of the page.
interface Window {
  /** The bridge of renderer/shell-api. */
  api: typeof _api;
  /** The window-chrome operations of renderer/shell-ui. */
  ShellUI: any;
  /** The layer's injected page interface. */
  __MIRELO__: any;
}
/** The editor library's constructor. */
declare const Vditor: any;
/** The core's defaults, the one list of settings (src/settings/defaults.json). */
type SettingsDefaults = typeof import('../src/settings/defaults.json');
/**
 * The settings as the core answers them: its defaults under what the user stored, each member of
 * its default's kind (the core refuses and sets aside any other), and the members the core adds
 * (version, user folder, the secrets, their names and which of them the keyring holds). The defaults' empty lists
 * and nulls say nothing of their members, so those are named here; members the page keeps for
 * itself (list order, sidebar width) come only once written.
 */
interface Settings extends Omit<SettingsDefaults, 'recent' | 'recentColors' | 'goals' | 'lastFolder' | 'lastFile'
  | 'session' | 'ai' | 'sync' | 'pdf' | 'customUpload'> {
  pdf: SettingsDefaults['pdf'] | null;
  customUpload: SettingsDefaults['customUpload'] | null;
  recent: unknown[] | null;
  recentColors: { prop: string; value: string; label: string }[];
  goals: Record<string, number>;
  lastFolder: string | null;
  lastFile: string | null;
  session: { tabs: unknown[]; active?: number } | null;
  ai: Omit<SettingsDefaults['ai'], 'prompts'> & { prompts: { name: string; prompt: string }[]; apiKey: string } | null;
  sync: (SettingsDefaults['sync'] & { password: string; secretKey: string }) | null;
  sidebarWidth?: number;
  listSort?: string;
  version: string;
  userData: string;
  secretsPersisted: Record<string, boolean>;
  /** The secrets the core keeps apart and adds, by name: the settings key each one is. */
  secretFields: Record<string, string>;
}
