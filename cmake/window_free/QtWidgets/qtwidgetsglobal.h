// Stands in front of Qt's own header of this name for the window-free (*_core) libraries.
// Every Qt Widgets header includes it, so any widget include there stops the build here,
// whichever way it is spelled.
#error "a window-free (*_core) library includes a Qt Widgets header; move it to the widget library"
