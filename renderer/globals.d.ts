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
