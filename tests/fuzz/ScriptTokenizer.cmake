korvex_fuzz(fuzz_script_tokenizer SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzScriptTokenizer.cpp LIBS korvex_scriptengine)
