korvex_fuzz(fuzz_byte_code SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzByteCode.cpp LIBS korvex_scriptengine)
