# korvex_library(<name> [LIBS ...] [EXCLUDE regex]): one static library from
# every .cpp of the calling folder (and its subfolders), less those whose path
# matches EXCLUDE (programs that live beside the library's sources).
function(korvex_library name)
  cmake_parse_arguments(K "" "EXCLUDE" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(K_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${K_EXCLUDE}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${K_LIBS} Threads::Threads)
endfunction()

# korvex_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]): a GoogleTest
# program whose cases CTest runs one by one.
function(korvex_test name)
  cmake_parse_arguments(K "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 120)
  endif()
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(props TIMEOUT ${K_TIMEOUT})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS PROPERTIES ${props})
  if(K_LABELS)
    # The discovery script splits every list it is given, so several labels
    # would come out as one label and stray words: they are set afterwards,
    # on the discovered tests, by a file CTest reads after the discovery's.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
         "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${K_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
