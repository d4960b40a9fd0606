# Every outside library, found once, as imported targets the folders link by name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# dlopen and friends as a target, since the tree links targets only (CMAKE_LINK_LIBRARIES_ONLY_TARGETS).
add_library(corvo_dl INTERFACE IMPORTED)
set_property(TARGET corvo_dl PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS})
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
# The public-suffix list, for the cookies a page's domain may set.
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
# The main loop (GLib) and the window toolkit's drawing and display (GTK 3 on X11, cairo, pango, gdk-pixbuf).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0 cairo pangocairo gdk-pixbuf-2.0 x11 xext xtst)
# System-wide hot keys: key grabs on the X display's root window.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# Pages of the embedded browser (WebKitGTK with libsoup 3 and JavaScriptCore).
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# Header-only libraries.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(corvo_rapidjson INTERFACE)
target_include_directories(corvo_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
add_library(corvo_simpleini INTERFACE)
target_include_directories(corvo_simpleini SYSTEM INTERFACE ${SIMPLEINI_INCLUDE_DIR})
# Narrow ini files are UTF-8 passed through as they are (no wide converter); Debian's header keeps the
# template bodies behind SI_IMPLEMENTATION.
target_compile_definitions(corvo_simpleini INTERFACE SI_NO_CONVERSION SI_IMPLEMENTATION)
