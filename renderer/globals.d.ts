// Names the page scripts share with the layer and the libraries, for the type check of the page.
interface Window {
  /** The bridge of renderer/shell-api. */
  api: typeof _api;
  /** The window-chrome operations of renderer/shell-ui. */
  ShellUI: any;
  /** The layer's injected page interface. */
  __MIRELO__: LayerApi;
}
/**
 * What the web-view layer injects into the page (src/platform/page_bridge.js, checked against
 * this): the one channel to the core, its events, and the window's own operations.
 */
interface LayerApi {
  /** A core command or a layer operation ("plugin:…"); a raw body goes with its headers. */
  invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<any>;
  listen(name: string, fn: (payload: any) => void): void;
  convertFileSrc(path: string): string;
  window: {
    minimize(): Promise<any>;
    toggleMaximize(): Promise<any>;
    close(): Promise<any>;
    startDragging(): Promise<any>;
    startResizeDragging(edge: string): Promise<any>;
    setTitle(title: string): Promise<any>;
    setFullscreen(on: boolean): Promise<any>;
    isMaximized(): Promise<boolean>;
    isFullscreen(): Promise<boolean>;
    onResized(fn: (size: any) => void): void;
  };
  dialog: {
    open(opts?: { multiple?: boolean; directory?: boolean; filters?: { name: string; extensions: string[] }[]; defaultPath?: string }): Promise<string | string[] | null>;
    save(opts?: { defaultPath?: string; filters?: { name: string; extensions: string[] }[] }): Promise<string | null>;
    message(message: string, opts?: object): Promise<any>;
  };
  clipboard: {
    readText(): Promise<string | null>;
    /** PNG bytes, or null when the clipboard holds no picture. */
    readImage(): Promise<ArrayBuffer | null>;
    writeText(text: string): Promise<any>;
  };
  onDragDrop(fn: (ev: any) => void): void;
}
/** The editor library's constructor. */
declare const Vditor: any;
/** The core's defaults, the one list of settings (src/settings/defaults.json). */
type SettingsDefaults = typeof import('../src/settings/defaults.json');
/**
 * The settings that take other kinds than their default's, each with every kind it takes
 * (src/settings/kinds.json, which the core checks by too); every other setting keeps its default's.
 */
type SettingsKinds = typeof import('../src/settings/kinds.json');
/**
 * The settings' members, each as its kind other than null: the defaults' empty lists and nulls say
 * nothing of their members, so those are named here.
 */
interface SettingsMembers extends Omit<SettingsDefaults, 'recent' | 'recentColors' | 'goals' | 'lastFolder' | 'lastFile'
  | 'session' | 'ai' | 'sync'> {
  recent: unknown[];
  recentColors: { prop: string; value: string; label: string }[];
  goals: Record<string, number>;
  lastFolder: string;
  lastFile: string;
  session: { tabs: unknown[]; active?: number };
  ai: Omit<SettingsDefaults['ai'], 'prompts'> & { prompts: { name: string; prompt: string }[]; apiKey: string };
  sync: SettingsDefaults['sync'] & { password: string; secretKey: string };
}
/** A member's type, with null where kinds.json lets the setting be null. */
type SettingWithKinds<K, T> = K extends keyof SettingsKinds ? ('null' extends keyof SettingsKinds[K] ? T | null : T) : T;
/**
 * The settings as the core answers them: its defaults under what the user stored, each member of
 * its kind (the core refuses and sets aside any other), and the members the core adds (version,
 * user folder, the secrets, their names and which of them the keyring holds); members the page
 * keeps for itself (list order, sidebar width) come only once written. Until the boot has them
 * (`settingsLoaded`), and for good when the core cannot be asked, the page holds a `Partial` one.
 */
type Settings = { [K in keyof SettingsMembers]: SettingWithKinds<K, SettingsMembers[K]> } & {
  sidebarWidth?: number;
  listSort?: string;
  version: string;
  userData: string;
  secretsPersisted: Record<string, boolean>;
  /** The secrets the core keeps apart and adds, by name: the settings key each one is. */
  secretFields: Record<string, string>;
};
