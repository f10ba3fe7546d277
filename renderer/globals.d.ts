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
/**
 * The settings as the core answers them: its defaults under what the user stored, and the
 * members the core adds (version, user folder, which secrets the keyring holds). Members the
 * page keeps for itself (list order, sidebar width) come only once written.
 */
interface Settings {
  [key: string]: any;
  theme: string; fontSize: number; editorWidth: number; fontFamily: string; lineHeight: number;
  codeLineNumbers: boolean; autoSave: boolean; autoSaveDelay: number; restoreSession: boolean; hotExit: boolean;
  sidebar: boolean; sidebarTab: string; sidebarWidth?: number; fileView: string; listSort?: string;
  focusMode: boolean; typewriterMode: boolean; recent: string[]; lastFolder: string | null; lastFile: string | null;
  session: any; imageFolder: string; imageCustomDir: string; imageCompress: string; imageQuality: number;
  imageMaxWidth: number; uploadMode: string; uploadAuto: boolean; picgoUrl: string;
  customUpload: Record<string, string>;
  pdf: { pageSize: string; margin: string; pageNumbers: boolean; outline: boolean; header: boolean };
  exportTheme: string; wechatTheme: string; wechatLinkFootnote: boolean; hosted: { url: string; token: string };
  ai: Record<string, any>; sync: Record<string, any>; goals: Record<string, any>; customCSS: string;
  largeFileKB: number; checkUpdate: boolean; skipVersion: string;
  recentColors: { prop: string; value: string; label: string }[];
  version?: string; userData?: string; secretsPersisted?: Record<string, boolean>;
}
