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
  if(K_LABELS)
    list(APPEND props LABELS "${K_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
