# SQLite for the Windows build. tools/qv.sh makes the amalgamation (sqlite3.c and sqlite3.h)
# from Debian's own sqlite3 source package, the one the Linux build's libsqlite3 comes from,
# and keeps it in build-windows/sqlite; here it becomes a static library compiled with the
# cross compiler, SQLite::SQLite3 as on Linux. SQLite's own Windows layer takes UTF-8 file
# names and converts them for the system.
set(QV_SQLITE_AMALGAMATION ${CMAKE_BINARY_DIR}/sqlite CACHE PATH
    "Folder with SQLite's amalgamation (sqlite3.c, sqlite3.h) for the Windows build")
foreach(file sqlite3.c sqlite3.h)
  if(NOT EXISTS ${QV_SQLITE_AMALGAMATION}/${file})
    message(FATAL_ERROR "${QV_SQLITE_AMALGAMATION}/${file} is missing: tools/qv.sh windows "
                        "makes it from Debian's sqlite3 source (or configure with -DQV_LEDGER=OFF)")
  endif()
endforeach()

enable_language(C)
add_library(qv_sqlite3 STATIC ${QV_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(qv_sqlite3 SYSTEM PUBLIC ${QV_SQLITE_AMALGAMATION})
# Serialized threading as Debian builds it; deleted content overwritten (the ledger says where
# the technician was); no loading of extension DLLs, which the ledger never asks for.
target_compile_definitions(qv_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_SECURE_DELETE
                                              SQLITE_OMIT_LOAD_EXTENSION)
# Another project's code, compiled as it is: the project's warnings (and -Werror) are not its.
target_compile_options(qv_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS qv_sqlite3)
