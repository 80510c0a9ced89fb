# The include guard (core_includes.cmake) on a copy of src/: the copy as it is passes, and with the
# slips below planted at the ends of their files it fails, naming each slip's file and line.
# Run as: cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P core_includes_slips.cmake
if(NOT SOURCE_DIR OR NOT WORK_DIR)
    message(FATAL_ERROR "SOURCE_DIR and WORK_DIR must be set")
endif()
set(guard "${CMAKE_CURRENT_LIST_DIR}/core_includes.cmake")
set(tree "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${tree}")
file(MAKE_DIRECTORY "${tree}")
file(COPY "${SOURCE_DIR}/src" DESTINATION "${tree}" FILES_MATCHING
    PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.inc")

function(run_guard result output)
    execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${tree} -P "${guard}"
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result} "${code}" PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

run_guard(code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "The untouched copy of src/ fails the guard:\n${out}")
endif()

# Each slip: the file it is planted in, then "|", then the line planted.
set(slips
    [=[src/ui/pages/trends.cpp|#include <ui/shell/app.h>]=]
    [=[src/ui/pages/home/scan.cpp|#include "../../shell/app.h"]=]
    [=[src/ui/pages/history.cpp|#include "../shell/app.h"]=]
    [=[src/ui/pages/history.cpp|    con.exec("DROP TABLE files")]=]
    [=[src/ui/pages/find.cpp|    const QString sql = "select path from files where size = ?1"]=]
    [=[src/ui/tools/sync_page.cpp|    const char* sql = R"(SELECT path FROM files)"]=]
    [=[src/ui/tools/stats_page.cpp|    const QString sql = "WITH RECURSIVE n(i) AS (VALUES(1))"]=]
    [=[src/ui/tools/stats_page.cpp|    sqlite3_prepare_v2(handle, text, -1, &statement, nullptr)]=]
    [=[src/ui/shell/services.cpp|    con.exec("ALTER TABLE files ADD COLUMN note TEXT")]=]
    [=[src/player/cdg.cpp|#include "ui/shell/worker.h"]=]
    [=[src/features/trends.cpp|#include "ui/shell/services.h"]=]
    [=[src/features/trends.cpp|#include "player/cdg.h"]=]
    [=[src/core/moves/filing.cpp|#include "core/share/songbook.h"]=]
    [=[src/core/moves/filing.cpp|#include <core/songs/tags.h>]=]
    [=[src/core/share/songbook.cpp|#include "core/net/http.h"]=]
    [=[src/core/base/text.cpp|#include "../library/db.h"]=]
    [=[src/platform/files.h|#include "core/base/paths.h"]=]
    [=[src/ui/tools/tag/writes.cpp|#include "ui/tools/space/records.h"]=]
    [=[src/ui/tools/sync_page.cpp|#include "ui/tools/tag/session.h"]=]
    [=[src/ui/pages/themes.cpp|#include "ui/tools/convert/parts.h"]=]
    [=[src/core/moves/filing.cpp|    con.cached("UPDATE files SET artist=?1 WHERE path=?2")]=]
    [=[src/core/songs/tags.cpp|    con.prepare("REPLACE INTO files(path, root) VALUES (?1, ?2)")]=]
    [=[src/core/moves/quarantine.cpp|    to.prepare("INSERT INTO journal(batch, src, dst, state, at) VALUES (?1, ?2, ?3, ?4, ?5)")]=]
    [=[src/core/moves/quarantine.cpp|    to.prepare("INSERT OR REPLACE INTO batches(batch, kind, label, at) VALUES (?1, ?2, ?3, ?4)")]=]
    [=[src/core/songs/convert.cpp|    con.cached("DELETE FROM journal_records WHERE k=?")]=]
    [=[src/core/moves/journal/working.cpp|    con.cached("INSERT OR REPLACE INTO meta(k, v) VALUES (?, '1')")]=]
    [=[src/core/songs/playlists.cpp|    con.prepare("SELECT v FROM meta WHERE k=?")]=]
    [=[src/ui/pages/home/scan.cpp|    const auto total = db::get_meta(con, QStringLiteral("total:") + root)]=]
    [=[src/ui/shell/app.cpp|    db::set_meta(con, QStringLiteral("dupes_checked"), 1)]=]
)
foreach(slip IN LISTS slips)
    string(FIND "${slip}" "|" bar)
    string(SUBSTRING "${slip}" 0 ${bar} planted_in)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${slip}" ${from} -1 line)
    if(NOT EXISTS "${tree}/${planted_in}")
        message(FATAL_ERROR "${planted_in}: no such file to plant a slip in")
    endif()
    file(APPEND "${tree}/${planted_in}" "\n${line}\n")
endforeach()
run_guard(code out)
if(code EQUAL 0)
    message(FATAL_ERROR "The guard passes a tree with every slip planted:\n${out}")
endif()
set(missed "")
foreach(slip IN LISTS slips)
    string(FIND "${slip}" "|" bar)
    string(SUBSTRING "${slip}" 0 ${bar} planted_in)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${slip}" ${from} -1 line)
    string(STRIP "${line}" line)
    string(FIND "${out}" "${planted_in}: ${line} (" named)
    if(named EQUAL -1)
        list(APPEND missed "${planted_in}: ${line}")
    endif()
endforeach()
if(missed)
    list(JOIN missed "\n  " text)
    message(FATAL_ERROR "The guard let these slips through:\n  ${text}")
endif()
list(LENGTH slips count)
message(STATUS "The guard names each of ${count} planted slips")
