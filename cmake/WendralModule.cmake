set(WENDRAL_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
# GCC's local-shadow warning has no clang spelling (clang builds the fuzz targets).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND WENDRAL_WARNINGS -Wshadow=local)
endif()

# wendral_library(<folder> DEPS <targets...>): the static library wendral_<folder> from every
# source file of src/<folder>. A folder without sources yet becomes an interface library.
function(wendral_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  # The Windows build adds the folder's Windows implementations.
  if(WIN32)
    file(GLOB windows_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/windows/*.cpp)
    list(APPEND sources ${windows_sources})
  endif()
  set(target wendral_${folder})
  if(folder STREQUAL "app")
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_compile_options(${target} PRIVATE ${WENDRAL_WARNINGS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${WENDRAL_GENERATED_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src ${WENDRAL_GENERATED_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The Windows build's programs run under wine, where a Linux path of the build is a path on the
# drive Z:. wendral_native_path(<var> <path>) gives the path as the build's programs see it.
function(wendral_native_path var path)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(${var} "Z:${path}" PARENT_SCOPE)
  else()
    set(${var} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# wendral_tests(<area> LIBS <targets...> [GUI] [ONE_PROCESS] [LINUX_ONLY <files...>]
#               [PROPERTIES <properties...>]): one test program per folder of tests/, from every
# source file in it, each test registered with CTest. GUI tests carry the label "gui" and need a
# display (make test runs ctest under xvfb-run). ONE_PROCESS registers the whole program as one
# CTest test, so that its tests share what is slow to start (a game under wine); with MATRIX, one
# such test for each value. LINUX_ONLY names
# files of the folder that test Linux facilities; the Windows build leaves them out. PROPERTIES
# adds CTest properties to each of the program's tests (load tests: RUN_SERIAL).
function(wendral_tests area)
  cmake_parse_arguments(ARG "GUI;ONE_PROCESS" "MATRIX_VARIABLE"
    "LIBS;LINUX_ONLY;PROPERTIES;MATRIX;MATRIX_PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*.cpp)
  if(WIN32)
    foreach(file IN LISTS ARG_LINUX_ONLY)
      list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/tests/${area}/${file})
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  set(target test_${area})
  add_executable(${target} ${sources})
  set_property(GLOBAL APPEND PROPERTY WENDRAL_TEST_PROGRAMS ${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${target} PRIVATE ${WENDRAL_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  wendral_native_path(source_dir ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    WENDRAL_TEST_DATA_DIR="${source_dir}/tests/data"
    WENDRAL_SOURCE_DIR="${source_dir}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} dep::gtest)
  # GUI tests save what they show (tests/support/tk_environment.h).
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE wendral_test_screens)
    if(NOT WIN32)
      target_link_libraries(${target} PRIVATE wendral_test_display)
    endif()
  endif()
  # One label per program: CMake 3.25's discovery loses a list of labels. An X server's keyboard
  # focus and grabs are global: each GUI test takes a server of the pool scripts/ctest-x starts
  # (under wine, with a prefix of its own: scripts/wine-run).
  set(labels ${area})
  set(gui_properties)
  if(ARG_GUI)
    set(labels gui)
    set(gui_properties RESOURCE_GROUPS displays:1)
  endif()
  # Under wine each start of a program costs about a second: the Windows build runs each test
  # program once, as one CTest test (the slowest take about two minutes; ten end a hang), as
  # ONE_PROCESS programs do everywhere.
  # With a matrix, the one process runs once for each value (as below), named "<program>.<value>".
  if(ARG_ONE_PROCESS AND ARG_MATRIX AND NOT WIN32)
    foreach(value IN LISTS ARG_MATRIX)
      add_test(NAME ${target}.${value} COMMAND ${target} --gtest_brief=1)
      set_tests_properties(${target}.${value} PROPERTIES LABELS "${labels}" TIMEOUT 600
                           ENVIRONMENT "${ARG_MATRIX_VARIABLE}=${value};WENDRAL_TEST_VARIANT=${value}"
                           ${gui_properties} ${ARG_MATRIX_PROPERTIES} ${ARG_PROPERTIES})
    endforeach()
    return()
  endif()
  if(WIN32 OR ARG_ONE_PROCESS)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT 600 ${gui_properties}
                         ${ARG_PROPERTIES})
    return()
  endif()
  # A matrix runs every test once for each value of MATRIX_VARIABLE, named "<test>.<value>";
  # WENDRAL_TEST_VARIANT gives the test its value (its folders and saved screens carry it).
  if(ARG_MATRIX)
    foreach(value IN LISTS ARG_MATRIX)
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 30
        TEST_SUFFIX ".${value}"
        PROPERTIES LABELS "${labels}" TIMEOUT 120 ${gui_properties}
                   ENVIRONMENT "${ARG_MATRIX_VARIABLE}=${value}"
                   ENVIRONMENT_MODIFICATION "WENDRAL_TEST_VARIANT=set:${value}"
                   ${ARG_MATRIX_PROPERTIES})
    endforeach()
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" TIMEOUT 120 ${gui_properties} ${ARG_PROPERTIES})
endfunction()
