# Keeps the shape of the program from eroding one include at a time. Every source under src/ is
# read as the compiler reads it: an include in quotes is looked for beside the file first and then
# under src/, one in angle brackets under src/; whatever resolves to a file of ours is checked,
# whichever way it was spelt (<ui/shell/app.h>, "../shell/app.h", "ui/shell/app.h").
#
# The floors beneath the user interface, each including only those beneath it (and version.h):
# - platform/ includes only platform/;
# - the core floors stand in this order: base/, library/, moves/, songs/, then share/ and net/
#   side by side; each includes only the floors before it and platform/, so moves/ never includes
#   songs/, share/ or net/, and share/ and net/ never include each other;
# - features/ (part of the core library) includes only core/ and platform/;
# - player/ includes only core/ and platform/;
# - no file of core/, features/, player/ or platform/ includes a widget header (the core library
#   links Qt Core only, but Qt's include root is on its path, so <QtWidgets/QWidget> would still
#   be found there);
# - the private parts of a module kept in a folder (core/library/search/parts.h,
#   player/engine/decode.cpp) are included only by the files of that folder and by the module's
#   own source beside it.
# And the floors of the user interface (src/ui):
# - no page or tool window includes the main window (ui/shell/app.h): they stand on the services
#   and the shell;
# - look/ and widgets/ include nothing of shell/, pages/ or tools/;
# - pages/ include nothing of tools/, and no other page: a page file (and its parts, x_part.cpp)
#   includes its own header, the files of one page's folder (pages/player/, pages/home/ ...)
#   include one another, and all include the shared page helpers;
# - outside pages/, only the composition root (shell/app_pages.cpp) includes a page; the rest
#   include at most the shared page helpers;
# - a tool kept in a folder (tools/tag/, tools/space/ ...) is private to that folder: only its own
#   files include them, and the Tools hub (tools/tools_page.cpp) includes its window's header;
# - no file of src/ui holds SQL (a statement's text in any case, or a call that prepares or runs
#   one).
# And one owner per table, everywhere under src/ (the schema's steps aside): `files` is written
# only by core/library/library_files, `journal`, `batches` and `journal_records` only by the
# journal's folder (core/moves/journal/), and `meta` is read and written only by its named owners
# (the database helpers, the scanner, library_files and dupes), by statement or by
# db::get_meta / db::set_meta.
# Run as: cmake -DSOURCE_DIR=<source tree> -P core_includes.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(src "${SOURCE_DIR}/src")

set(widget_header
    "QtWidgets|QApplication|QMainWindow|QStyle|QMenu|QShortcut|QSystemTrayIcon|Q[A-Za-z]*(Widget|Dialog|Box|Button|Layout|Edit|Bar)[>\"]|Q(Abstract[A-Za-z]*|List|Tree|Table|Column|Graphics|Header|Undo)View[>\"]")
set(widget_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](${widget_header})")
set(include_pattern "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")

# The floor a path under src/ stands on: core/<floor>, ui/<floor>, or its top folder.
function(floor_of path out)
    if(path MATCHES "^(core|ui)/([a-z_]+)/")
        set(${out} "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}" PARENT_SCOPE)
    elseif(path MATCHES "^([a-z_]+)/")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "${path}" PARENT_SCOPE)
    endif()
endfunction()

# The floors each floor beneath the user interface may include, besides itself and version.h.
set(core_floors "core/base|core/library|core/moves|core/songs|core/share|core/net")
set(allowed_platform "platform")
set(allowed_core/base "platform")
set(allowed_core/library "platform|core/base")
set(allowed_core/moves "platform|core/base|core/library")
set(allowed_core/songs "platform|core/base|core/library|core/moves")
set(allowed_core/share "platform|core/base|core/library|core/moves|core/songs")
set(allowed_core/net "platform|core/base|core/library|core/moves|core/songs")
set(allowed_features "platform|${core_floors}")
set(allowed_player "platform|${core_floors}")

# The file (under src/) an include line names, or "" when it names none of ours.
function(resolve_include source_dir kind name out)
    set(${out} "" PARENT_SCOPE)
    set(candidates "")
    if(kind STREQUAL "\"")
        list(APPEND candidates "${source_dir}/${name}")
    endif()
    list(APPEND candidates "${src}/${name}")
    foreach(candidate IN LISTS candidates)
        get_filename_component(candidate "${candidate}" ABSOLUTE)
        if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
            file(RELATIVE_PATH relative "${src}" "${candidate}")
            if(NOT relative MATCHES "^\\.\\./")
                set(${out} "${relative}" PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
endfunction()

# Why `relative` (a path under src/) may not include `included` (resolved, under src/), or "".
function(include_rule relative included out)
    set(${out} "" PARENT_SCOPE)
    floor_of("${relative}" from)
    floor_of("${included}" to)
    # The private parts of a module kept in a folder.
    if(included MATCHES "^((core/[a-z_]+|player|features)/[a-z_]+)/[^/]+$")
        set(module "${CMAKE_MATCH_1}")
        if(NOT relative MATCHES "^${module}/" AND NOT relative STREQUAL "${module}.cpp")
            set(${out} "a module's private parts stay inside the module" PARENT_SCOPE)
            return()
        endif()
    endif()
    if(NOT from MATCHES "^ui/")
        if(to STREQUAL from OR to STREQUAL "version.h" OR NOT DEFINED allowed_${from})
            return()
        endif()
        if(NOT to MATCHES "^(${allowed_${from}})$")
            string(REPLACE "|" "/, " allowed "${allowed_${from}}")
            set(${out} "${from}/ includes only ${allowed}/ and itself" PARENT_SCOPE)
        endif()
        return()
    endif()

    # The user interface: what lies beneath it is open to it; its own floors keep their rules.
    if(NOT to MATCHES "^ui/")
        return()
    endif()
    # The file's own header: pages/x.cpp includes pages/x.h; a page's further parts
    # (pages/x_part.cpp) include its header too.
    string(REGEX REPLACE "^(.*)\\.(cpp|h|inc)$" "\\1.h" own_header "${relative}")
    string(REGEX REPLACE "^(ui/pages/[a-z]+)_[a-z_]+\\.cpp$" "\\1.h" page_header "${relative}")
    if(included STREQUAL own_header OR included STREQUAL page_header)
        return()
    endif()
    # The folder of a page made of several files (pages/player/, pages/home/ ...).
    set(page_folder "")
    if(relative MATCHES "^ui/pages/([a-z_]+)/")
        set(page_folder "${CMAKE_MATCH_1}")
    endif()
    set(shared_page "^ui/pages/(helpers|card|playlist_table|song_cards)\\.h$")
    set(why "")
    if(relative MATCHES "^ui/(pages|tools)/" AND included STREQUAL "ui/shell/app.h")
        set(why "pages and tools stand on the services and the shell, not the main window")
    elseif(relative MATCHES "^ui/(look|widgets)/" AND included MATCHES "^ui/(shell|pages|tools)/")
        set(why "look/ and widgets/ include nothing of shell/, pages/ or tools/")
    elseif(relative MATCHES "^ui/pages/" AND included MATCHES "^ui/tools/")
        set(why "pages include no tool")
    elseif(page_folder AND included MATCHES "^ui/pages/${page_folder}/")
        # the files of one page's folder
    elseif(relative MATCHES "^ui/pages/" AND included MATCHES "^ui/pages/"
           AND NOT included MATCHES "${shared_page}")
        set(why "a page includes no other page")
    elseif(NOT relative MATCHES "^ui/pages/" AND included MATCHES "^ui/pages/"
           AND NOT included MATCHES "${shared_page}"
           AND NOT relative STREQUAL "ui/shell/app_pages.cpp")
        set(why "only shell/app_pages.cpp includes the pages")
    elseif(included MATCHES "^(ui/tools/[a-z_]+)/[^/]+$")
        set(tool "${CMAKE_MATCH_1}")
        if(NOT relative MATCHES "^${tool}/"
           AND NOT (relative STREQUAL "ui/tools/tools_page.cpp" AND included MATCHES "_page\\.h$"))
            set(why "a tool's folder is private to that tool")
        endif()
    endif()
    set(${out} "${why}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources "${src}/*.h" "${src}/*.cpp" "${src}/*.inc")
list(SORT sources)
set(include_offending "")
foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${src}" "${source}")
    get_filename_component(source_dir "${source}" DIRECTORY)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(relative MATCHES "^(core|features|player|platform)/" AND line MATCHES "${widget_pattern}")
            list(APPEND include_offending "src/${relative}: ${line} (a widget header)")
            continue()
        endif()
        if(NOT line MATCHES "${include_pattern}")
            continue()
        endif()
        resolve_include("${source_dir}" "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" included)
        if(NOT included)
            continue()  # a header of Qt, the standard library or a C library
        endif()
        include_rule("${relative}" "${included}" why)
        if(why)
            list(APPEND include_offending "src/${relative}: ${line} (${why})")
        endif()
    endforeach()
endforeach()

# ---- Statements ----
# Rules over the text of statements, one entry each: the files a rule covers, the patterns of the
# lines it refuses (a list: one regular expression holds only a few groups), the files it leaves
# alone, and why. Lines are compared in lower case.
# No SQL under src/ui: the owners of the tables (core/library/library_files, core/moves/journal,
# core/songs/tags ...) give the pages the readers they need. A statement's text or a call that
# prepares or runs one is SQL wherever it sits.
set(sql_text
    "select[ \t][^\n]*[ \t]from[ \t]+[a-z_]"
    "insert([ \t]+or[ \t]+[a-z]+)?[ \t]+into[ \t]"
    "replace[ \t]+into[ \t]"
    "update[ \t]+[a-z_]+[ \t]+set[ \t]"
    "delete[ \t]+from[ \t]"
    "(create|drop)[ \t]+(temp[ \t]+|temporary[ \t]+|unique[ \t]+|virtual[ \t]+)*(table|index|view|trigger)[ \t]"
    "alter[ \t]+table[ \t]"
    "(^|[^#a-z_])pragma[ \t]+[a-z_]+"
    "with[ \t]+(recursive[ \t]+)?[a-z_]+[ \t]*(\\([^)]*\\)[ \t]*)?as[ \t]*\\("
    "(\\.|->)(prepare|cached)[ \t]*\\("
    "(^|[^a-z_0-9])exec[ \t]*\\([ \t]*[a-z0-9]*\""
    "sqlite3_[a-z0-9_]+[ \t]*\\(")
set(statement_rules "ui_sql")
set(ui_sql_covers "^ui/")
set(ui_sql_refuses "${sql_text}")
set(ui_sql_spares "")
set(ui_sql_why "no SQL in the user interface")
# One owner per table: a table's rows are written (for `meta`, also read) only by the module
# that owns it, and by the schema's steps; the others call the owner. Each row: the table, the
# owner's files (a regular expression over the path under src/), and whether reads count too.
set(table_owners
    "files|^core/library/library_files\\.cpp$|writes"
    "journal|^core/moves/journal/|writes"
    "batches|^core/moves/journal/|writes"
    "journal_records|^core/moves/journal/|writes"
    "meta|^core/library/(db|library_files|dupes|scanner)\\.(cpp|h)$|^core/library/scanner/|reads")
foreach(row IN LISTS table_owners)
    string(REPLACE "|" ";" fields "${row}")
    list(POP_FRONT fields table)
    list(POP_BACK fields reach)
    list(JOIN fields "|" owners)
    set(name "${table}")
    set(end "([^a-z_0-9]|$)")
    set(rule "owner_${table}")
    list(APPEND statement_rules "${rule}")
    set(${rule}_covers "^")
    set(${rule}_refuses
        "insert([ \t]+or[ \t]+[a-z]+)?[ \t]+into[ \t]+(main\\.)?${name}${end}"
        "replace[ \t]+into[ \t]+(main\\.)?${name}${end}"
        "update([ \t]+or[ \t]+[a-z]+)?[ \t]+(main\\.)?${name}[ \t]+set[ \t]"
        "delete[ \t]+from[ \t]+(main\\.)?${name}${end}"
        "(alter|drop)[ \t]+table[ \t]+(if[ \t]+exists[ \t]+)?(main\\.)?${name}${end}")
    if(reach STREQUAL "reads")
        list(APPEND ${rule}_refuses
            "(from|join)[ \t]+(main\\.)?${name}${end}"
            "(^|[^a-z_0-9])(get|set)_${name}[ \t]*\\(")
        set(${rule}_why "`${table}` is read and written only by its owners")
    else()
        set(${rule}_why "`${table}` is written only by its owner")
    endif()
    set(${rule}_spares "^core/library/schema\\.cpp$|${owners}")
endforeach()

set(statement_offending "")
foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${src}" "${source}")
    set(rules "")
    foreach(rule IN LISTS statement_rules)
        if(relative MATCHES "${${rule}_covers}"
           AND NOT (${rule}_spares AND relative MATCHES "${${rule}_spares}"))
            list(APPEND rules "${rule}")
        endif()
    endforeach()
    if(NOT rules)
        continue()
    endif()
    file(READ "${source}" content)
    string(TOLOWER "${content}" lower)
    set(suspect FALSE)
    foreach(rule IN LISTS rules)
        foreach(pattern IN LISTS ${rule}_refuses)
            if(lower MATCHES "${pattern}")
                set(suspect TRUE)
                break()
            endif()
        endforeach()
    endforeach()
    if(NOT suspect)
        continue()
    endif()
    # Whole lines: a semicolon or a bracket would otherwise cut a line into list items.
    string(REPLACE ";" "<semicolon>" content "${content}")
    string(REPLACE "[" "<open>" content "${content}")
    string(REPLACE "]" "<close>" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    foreach(line IN LISTS lines)
        string(TOLOWER "${line}" lower)
        foreach(rule IN LISTS rules)
            foreach(pattern IN LISTS ${rule}_refuses)
                if(lower MATCHES "${pattern}")
                    string(STRIP "${line}" line)
                    string(REPLACE "<semicolon>" "\\;" line "${line}")
                    string(REPLACE "<open>" "[" line "${line}")
                    string(REPLACE "<close>" "]" line "${line}")
                    list(APPEND statement_offending "src/${relative}: ${line} (${${rule}_why})")
                    break()
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(include_offending OR statement_offending)
    set(text "")
    if(include_offending)
        list(JOIN include_offending "\n  " joined)
        string(APPEND text "Includes that break the floors of the program:\n  ${joined}\n")
    endif()
    if(statement_offending)
        list(JOIN statement_offending "\n  " joined)
        string(APPEND text "Statements outside their owners:\n  ${joined}\n")
    endif()
    message(FATAL_ERROR "${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of src keep to their floors")
