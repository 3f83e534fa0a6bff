korvex_fuzz(fuzz_ftp_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzFtpReply.cpp LIBS korvex_platform)
