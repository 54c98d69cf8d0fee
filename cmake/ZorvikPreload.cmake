# Settings of a library preloaded into the show's binary (LD_PRELOAD) by a test or
# a tool, and of the kit those libraries share.
include_guard(GLOBAL)

# Built without sanitizers, since it is loaded into sanitized and plain binaries
# alike, and against the SDL headers only: the calls it wraps are found in the
# libraries the show loads.
function(zorvik_preload_settings target)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS "")
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
    target_include_directories(${target} SYSTEM PRIVATE
        $<TARGET_PROPERTY:PkgConfig::SDL,INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} zorvik_warnings)
endfunction()

# A preloaded library from the given sources, with the shared kit linked in.
function(zorvik_add_preload target type)
    add_library(${target} ${type} ${ARGN})
    zorvik_preload_settings(${target})
    target_link_libraries(${target} PRIVATE zorvik_preload_kit)
endfunction()
