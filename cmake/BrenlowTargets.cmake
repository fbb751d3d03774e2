# Compiler settings shared by every target the project builds itself.

if(BRENLOW_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        # -O0 under ASan makes the transfer tests crawl; -O1 keeps stacks readable.
        add_compile_options(-O1)
    endif()
endif()

# A unity build compiles each source as if included by another file, so GCC takes the types in its
# unnamed namespace for a header's and warns of every coroutine frame that holds one.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
endif()

# Warnings for the project's own code only: third-party headers come in as system includes.
function(brenlow_target_defaults target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
        if(BRENLOW_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    elseif(MSVC)
        target_compile_options(${target} PRIVATE /W4 /utf-8 /permissive-)
        if(BRENLOW_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()
