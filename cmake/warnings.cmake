# Warnings are on for every target of the project; -Werror comes from the
# presets that CI uses so a local experiment is never blocked by one warning.
function(tirn_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
                                             -Wformat=2 -Wno-missing-field-initializers)
    # GCC 12 reports std::string concatenations as overlapping memcpy at -O3
    # (a known false positive, fixed in GCC 13).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(TIRN_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
