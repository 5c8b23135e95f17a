# A Windows program's icon, manifest and version information, in an object
# library apart from its C++ sources: the compiler's warning flags mean
# nothing to windres.
#   tpl_windows_resources(<target> <description> <manifest>)
# The installer (scripts/package-windows) reads it from the cache too.
set(TPL_PUBLISHER "The template converter developers" CACHE INTERNAL "")

function(tpl_windows_resources target description manifest)
    set(TPL_PROGRAM ${target})
    set(TPL_DESCRIPTION ${description})
    set(TPL_MANIFEST ${manifest})
    set(TPL_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/template-converter.ico)
    set(TPL_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
    if(PROJECT_VERSION_PATCH)
        set(TPL_VERSION_NUMBERS
            "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/win/program.rc.in ${rc} @ONLY)
    add_library(${target}_resources OBJECT ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TPL_ICON} ${manifest})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_resources>)
endfunction()
