# cmake -DBUILD_DIR=... -DPROBES=a;b -DCONTROLS=c;d -P check_window_free.cmake
# Builds each probe alone: every widget probe must fail on its widget include, every
# control must build.
cmake_minimum_required(VERSION 3.22)
set(failures "")
foreach(target IN LISTS CONTROLS PROBES)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(target IN_LIST CONTROLS)
    if(NOT rc EQUAL 0)
      list(APPEND failures "${target} should build:\n${out}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${target} built: a widget include got into a window-free library")
  elseif(NOT out MATCHES "window-free \\(\\*_core\\) library includes a Qt Widgets header"
         AND NOT out MATCHES "(QWidget|QtWidgets|QApplication|qwidget\\.h): No such file")
    list(APPEND failures "${target} failed for another reason:\n${out}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
