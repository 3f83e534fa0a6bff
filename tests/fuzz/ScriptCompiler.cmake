korvex_fuzz(fuzz_script_compiler SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzScriptCompiler.cpp LIBS korvex_scriptengine)
