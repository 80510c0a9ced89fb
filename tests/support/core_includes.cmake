# Keeps the shape of the library logic (src/core) from eroding one include at a time:
# - no file of src/core includes a widget header (the core library links Qt Core only, but Qt's
#   include root is on its path, so <QtWidgets/QWidget> would still be found there);
# - base/ includes nothing of ours outside base/ and platform/;
# - library/ includes nothing of ours outside base/, library/ and platform/;
# - nothing in core/ includes ui/, player/ or features/.
# Run as: cmake -DSOURCE_DIR=<source tree> -P core_includes.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(widget_header
    "QtWidgets|QApplication|QMainWindow|QStyle|QMenu|QShortcut|QSystemTrayIcon|Q[A-Za-z]*(Widget|Dialog|Box|Button|Layout|Edit|Bar)[>\"]|Q(Abstract[A-Za-z]*|List|Tree|Table|Column|Graphics|Header|Undo)View[>\"]")
set(widget_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](${widget_header})")
set(own_pattern "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")

# Which of our folders a file of the given core folder may include ("" for every core folder).
set(allowed_base "^(core/base|platform)/")
set(allowed_library "^(core/base|core/library|platform)/")
set(forbidden_core "^(ui|player|features)/")

file(GLOB_RECURSE sources "${SOURCE_DIR}/src/core/*.h" "${SOURCE_DIR}/src/core/*.cpp"
    "${SOURCE_DIR}/src/core/*.inc")
set(offending "")
foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line MATCHES "${widget_pattern}")
            list(APPEND offending "${relative}: ${line} (a widget header)")
            continue()
        endif()
        if(NOT line MATCHES "${own_pattern}")
            continue()
        endif()
        set(included "${CMAKE_MATCH_1}")
        if(NOT included MATCHES "/")
            continue()  # a private header beside the file
        endif()
        if(included MATCHES "${forbidden_core}")
            list(APPEND offending "${relative}: ${line} (core/ includes no ui/, player/ or features/)")
        elseif(relative MATCHES "^src/core/base/" AND NOT included MATCHES "${allowed_base}")
            list(APPEND offending "${relative}: ${line} (base/ includes only base/ and platform/)")
        elseif(relative MATCHES "^src/core/library/" AND NOT included MATCHES "${allowed_library}")
            list(APPEND offending
                "${relative}: ${line} (library/ includes only base/, library/ and platform/)")
        endif()
    endforeach()
endforeach()
if(offending)
    list(JOIN offending "\n  " text)
    message(FATAL_ERROR "Includes that break the shape of the library logic (src/core):\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of src/core keep to their floors")
