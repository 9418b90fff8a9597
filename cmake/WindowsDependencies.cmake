# The Windows build's third-party libraries: static archives cross-built by
# scripts/build-windows-deps into WENDRAL_WINDOWS_DEPS (see cmake/mingw-w64.cmake), each behind
# the same dep::<name> target as on Linux. MQTT goes through libmosquitto, whose source the
# archive serves.
if(NOT WENDRAL_WINDOWS_DEPS)
  message(FATAL_ERROR "WENDRAL_WINDOWS_DEPS is not set: run scripts/build-windows-deps and pass "
                      "-DWENDRAL_WINDOWS_DEPS=$(scripts/build-windows-deps --prefix)")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${WENDRAL_WINDOWS_DEPS})

find_package(PkgConfig REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${WENDRAL_WINDOWS_DEPS})
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_package(nlohmann_json 3.11 REQUIRED)
set(OpenCV_STATIC ON)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs ximgproc
             PATHS ${WENDRAL_WINDOWS_DEPS}/lib/cmake/opencv4 NO_DEFAULT_PATH)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Static archives only, also for the "-l" flags of the pkg-config files: "-lz" would otherwise
# find the import library of zlib's DLL, and a program that also links the static zlib gets both.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(TK REQUIRED IMPORTED_TARGET tk8.6 tcl8.6)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(B2 REQUIRED IMPORTED_TARGET libb2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(HTTPLIB REQUIRED cpp-httplib)

find_library(MOSQUITTO_LIBRARY NAMES mosquitto_static mosquitto REQUIRED)
find_path(MOSQUITTO_INCLUDE_DIR mosquitto.h REQUIRED)

function(wendral_dep name)
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::${name} INTERFACE ${ARGN})
endfunction()

wendral_dep(threads Threads::Threads)
wendral_dep(openssl OpenSSL::SSL OpenSSL::Crypto ws2_32 crypt32 user32 advapi32)
wendral_dep(curl CURL::libcurl)
wendral_dep(zlib ZLIB::ZLIB)
wendral_dep(json nlohmann_json::nlohmann_json)
wendral_dep(opencv ${OpenCV_LIBS})
target_include_directories(dep::opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
# An imported archive, so that OpenSSL always follows it on a link line, however often the
# targets that link it name it.
add_library(wendral_mosquitto_static STATIC IMPORTED GLOBAL)
set_target_properties(wendral_mosquitto_static PROPERTIES IMPORTED_LOCATION ${MOSQUITTO_LIBRARY})
target_link_libraries(wendral_mosquitto_static INTERFACE dep::openssl ws2_32)
wendral_dep(mosquitto wendral_mosquitto_static)
target_include_directories(dep::mosquitto SYSTEM INTERFACE ${MOSQUITTO_INCLUDE_DIR})
target_compile_definitions(dep::mosquitto INTERFACE LIBMOSQUITTO_STATIC)
wendral_dep(paho dep::mosquitto)
wendral_dep(icu PkgConfig::ICU)
wendral_dep(tk PkgConfig::TK)
# A static Tk brings its resources (cursors, icons) as an object of their own.
target_link_libraries(dep::tk INTERFACE ${WENDRAL_WINDOWS_DEPS}/lib/tk86.res.o)
wendral_dep(sqlite PkgConfig::SQLITE)
wendral_dep(pcre2 PkgConfig::PCRE2)
target_compile_definitions(dep::pcre2 INTERFACE PCRE2_STATIC)
wendral_dep(zip PkgConfig::LIBZIP)
wendral_dep(b2 PkgConfig::B2)
wendral_dep(png PkgConfig::PNG)
# No X server on Windows: the platform layer speaks to the system's own interfaces.
wendral_dep(x11 user32 gdi32 shell32 ole32 winmm)
wendral_dep(xtst)
wendral_dep(secret advapi32 crypt32)
wendral_dep(gtest GTest::gtest GTest::gmock GTest::gtest_main)
wendral_dep(benchmark benchmark::benchmark shlwapi)
# cpp-httplib (the tests' loopback HTTPS server): Debian's header declares, its shared library
# defines. The definitions come from the cache's libcpp-httplib.a when it has one, else from
# httplib.cc, which the same source's split.py makes (WENDRAL_HTTPLIB_SOURCE).
set(WENDRAL_HTTPLIB_SOURCE "" CACHE FILEPATH
    "httplib.cc of cpp-httplib 0.11.4 (split.py of the Debian source), for the test servers")
wendral_dep(httplib dep::openssl dep::zlib ws2_32 crypt32)
target_include_directories(dep::httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIRS})
target_compile_options(dep::httplib INTERFACE ${HTTPLIB_CFLAGS_OTHER})
find_library(HTTPLIB_LIBRARY cpp-httplib)
if(HTTPLIB_LIBRARY)
  target_link_libraries(dep::httplib INTERFACE ${HTTPLIB_LIBRARY})
elseif(WENDRAL_HTTPLIB_SOURCE)
  add_library(wendral_httplib STATIC EXCLUDE_FROM_ALL ${WENDRAL_HTTPLIB_SOURCE})
  target_include_directories(wendral_httplib SYSTEM PUBLIC ${HTTPLIB_INCLUDE_DIRS})
  target_compile_options(wendral_httplib PUBLIC ${HTTPLIB_CFLAGS_OTHER})
  target_link_libraries(wendral_httplib PUBLIC dep::openssl dep::zlib ws2_32 crypt32)
  target_link_libraries(dep::httplib INTERFACE wendral_httplib)
endif()

# One executable holds everything, the C and C++ runtimes included.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
