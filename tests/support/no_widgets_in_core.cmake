# Fails when a file of the library logic (src/core) includes a widget header. The core library
# links Qt Core only, but Qt's include root is on its path, so an include like
# <QtWidgets/QWidget> would still be found there: this keeps the split between core and user
# interface from eroding one include at a time.
# Run as: cmake -DSOURCE_DIR=<source tree> -P no_widgets_in_core.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(widget_header
    "QtWidgets|QApplication|QMainWindow|QStyle|QMenu|QShortcut|QSystemTrayIcon|Q[A-Za-z]*(Widget|Dialog|Box|Button|Layout|Edit|Bar)[>\"]|Q(Abstract[A-Za-z]*|List|Tree|Table|Column|Graphics|Header|Undo)View[>\"]")
set(pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](${widget_header})")
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/core/*.h" "${SOURCE_DIR}/src/core/*.cpp")
set(offending "")
foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
        file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
        string(STRIP "${line}" line)
        list(APPEND offending "${relative}: ${line}")
    endforeach()
endforeach()
if(offending)
    list(JOIN offending "\n  " text)
    message(FATAL_ERROR "Widget headers in the library logic (src/core):\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of src/core include no widget header")
