korvex_fuzz(fuzz_script_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzScriptRun.cpp LIBS korvex_ksrunner)
