# Window-free libraries: the *_core library of each layer holds logic that is tested
# without a display, so it must not reach Qt Widgets.
#
# tunivox_window_free(<target>) puts a folder in front of the target's include path whose
# QtWidgets/qtwidgetsglobal.h is an #error. Every Qt Widgets header includes that file, so
# `<QtWidgets/QWidget>`, `<QApplication>`... stop the build of a core library even where
# Qt's include folders are reachable; `<QWidget>` and `<QtWidgets>` are not found at all,
# since the core libraries do not link Qt Widgets.
function(tunivox_window_free target)
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/window_free)
endfunction()
