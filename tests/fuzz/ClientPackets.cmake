korvex_fuzz(fuzz_client_packets SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzClientPackets.cpp LIBS korvex_client)
