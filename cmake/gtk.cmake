# The Linux desktop's libraries, as the imported target PkgConfig::GTK.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
# -pthread would define _REENTRANT, which sets every file that sees GTK apart from the shared
# precompiled header; the threads library is linked anyway.
get_target_property(gtk_options PkgConfig::GTK INTERFACE_COMPILE_OPTIONS)
list(REMOVE_ITEM gtk_options -pthread)
set_target_properties(PkgConfig::GTK PROPERTIES INTERFACE_COMPILE_OPTIONS "${gtk_options}")
target_link_libraries(PkgConfig::GTK INTERFACE Threads::Threads)
