# Keeps the shape of the library logic (src/core) from eroding one include at a time:
# - no file of src/core includes a widget header (the core library links Qt Core only, but Qt's
#   include root is on its path, so <QtWidgets/QWidget> would still be found there);
# - base/ includes nothing of ours outside base/ and platform/;
# - library/ includes nothing of ours outside base/, library/ and platform/;
# - nothing in core/ includes ui/, player/ or features/;
# - platform/ includes nothing of ours outside platform/;
# - the private parts of a module kept in a folder (core/library/search/parts.h) are included
#   only by the files of that folder and by the module's own source beside it.
# And the floors of the user interface (src/ui):
# - no page or tool window includes the main window (ui/shell/app.h): they stand on the services
#   and the shell;
# - look/ and widgets/ include nothing of shell/, pages/ or tools/;
# - pages/ include nothing of tools/, and no other page: a page file (and its parts, x_part.cpp)
#   includes its own header, the files of one page's folder (pages/player/, pages/home/ ...)
#   include one another, and all include the shared page helpers;
# - outside pages/, only the composition root (shell/app_pages.cpp) includes a page; the rest
#   include at most the shared page helpers;
# - no file of src/ui holds SQL (a statement's text, or a call that prepares one).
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
        if(included MATCHES "^(core/[a-z_]+/[a-z_]+)/[^/]+$")
            set(module "${CMAKE_MATCH_1}")
            if(NOT relative MATCHES "^src/${module}/" AND NOT relative STREQUAL "src/${module}.cpp")
                list(APPEND offending
                    "${relative}: ${line} (a module's private parts stay inside the module)")
                continue()
            endif()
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

# ---- The operating system's services ----
# platform/ is the floor below core/: it includes nothing of ours outside platform/ (and the
# program's version), so every core module may stand on it.
file(GLOB_RECURSE platform_sources "${SOURCE_DIR}/src/platform/*.h" "${SOURCE_DIR}/src/platform/*.cpp")
set(platform_offending "")
foreach(source IN LISTS platform_sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(NOT line MATCHES "${own_pattern}")
            continue()
        endif()
        set(included "${CMAKE_MATCH_1}")
        if(included MATCHES "/" AND NOT included MATCHES "^platform/")
            list(APPEND platform_offending "${relative}: ${line} (platform/ includes only platform/)")
        endif()
    endforeach()
endforeach()
if(platform_offending)
    list(JOIN platform_offending "\n  " text)
    message(FATAL_ERROR "Includes that break the floor of the system services (src/platform):\n  ${text}")
endif()
list(LENGTH platform_sources platform_count)
message(STATUS "${platform_count} files of src/platform keep to their floor")

# ---- The user interface ----
set(shared_page "^ui/pages/(helpers|card|playlist_table|song_cards)\\.h$")
file(GLOB_RECURSE ui_sources "${SOURCE_DIR}/src/ui/*.h" "${SOURCE_DIR}/src/ui/*.cpp"
    "${SOURCE_DIR}/src/ui/*.inc")
set(ui_offending "")
foreach(source IN LISTS ui_sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    # The file's own header: pages/x.cpp includes pages/x.h.
    string(REGEX REPLACE "^src/(.*)\\.(cpp|h|inc)$" "\\1.h" own_header "${relative}")
    # The folder of a page made of several files (pages/player/, pages/home/ ...).
    set(page_folder "")
    if(relative MATCHES "^src/ui/pages/([a-z_]+)/")
        set(page_folder "${CMAKE_MATCH_1}")
    endif()
    # A page's further parts (pages/x_part.cpp) include its header too.
    string(REGEX REPLACE "^src/(ui/pages/[a-z]+)_[a-z_]+\\.cpp$" "\\1.h" page_header "${relative}")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(NOT line MATCHES "${own_pattern}")
            continue()
        endif()
        set(included "${CMAKE_MATCH_1}")
        if(NOT included MATCHES "^ui/" OR included STREQUAL own_header
           OR included STREQUAL page_header)
            continue()
        endif()
        set(why "")
        if(relative MATCHES "^src/ui/(pages|tools)/" AND included STREQUAL "ui/shell/app.h")
            set(why "pages and tools stand on the services and the shell, not the main window")
        elseif(relative MATCHES "^src/ui/(look|widgets)/" AND included MATCHES "^ui/(shell|pages|tools)/")
            set(why "look/ and widgets/ include nothing of shell/, pages/ or tools/")
        elseif(relative MATCHES "^src/ui/pages/" AND included MATCHES "^ui/tools/")
            set(why "pages include no tool")
        elseif(page_folder AND included MATCHES "^ui/pages/${page_folder}/")
            # the files of one page's folder
        elseif(relative MATCHES "^src/ui/pages/" AND included MATCHES "^ui/pages/"
               AND NOT included MATCHES "${shared_page}")
            set(why "a page includes no other page")
        elseif(NOT relative MATCHES "^src/ui/pages/" AND included MATCHES "^ui/pages/"
               AND NOT included MATCHES "${shared_page}"
               AND NOT relative STREQUAL "src/ui/shell/app_pages.cpp")
            set(why "only shell/app_pages.cpp includes the pages")
        endif()
        if(why)
            list(APPEND ui_offending "${relative}: ${line} (${why})")
        endif()
    endforeach()
endforeach()
# No SQL under src/ui: the owners of the tables (core/library/library_files, core/moves/journal,
# core/songs/tags ...) give the pages the readers they need. A statement text or a call that
# prepares one is SQL wherever it sits.
set(sql_pattern "(\\.|->)(prepare|cached)[ \t]*\\(|\"[ \t]*(SELECT|INSERT|UPDATE|DELETE|CREATE|PRAGMA|REPLACE)[ \t]")
foreach(source IN LISTS ui_sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" lines REGEX "${sql_pattern}")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        list(APPEND ui_offending "${relative}: ${line} (no SQL in the user interface)")
    endforeach()
endforeach()
if(ui_offending)
    list(JOIN ui_offending "\n  " text)
    message(FATAL_ERROR "Includes and SQL that break the floors of the user interface (src/ui):\n  ${text}")
endif()
list(LENGTH ui_sources ui_count)
message(STATUS "${ui_count} files of src/ui keep to their floors")
