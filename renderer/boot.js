// Minimal boot until the page shell lands: report ready so the window shows.
window.__MIRELO__.invoke('app_ready', {});
