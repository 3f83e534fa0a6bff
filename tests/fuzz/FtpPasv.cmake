korvex_fuzz(fuzz_ftp_pasv SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzFtpPasv.cpp LIBS korvex_platform)
