# Warnings for our own targets only; third-party headers come in as system headers.
function(korvel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
        -Wnon-virtual-dtor -Woverloaded-virtual -Werror=return-type)
endfunction()

# One static library per layer, made of every source file in its folder (posix/ included for platform).
function(korvel_layer name)
    cmake_parse_arguments(L "" "" "DIRS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    set(sources)
    foreach(dir . ${L_DIRS})
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        # A layer whose first sources are still to come.
        add_library(korvel_${name} INTERFACE)
        target_include_directories(korvel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
        target_link_libraries(korvel_${name} INTERFACE ${L_PUBLIC_LIBS})
        return()
    endif()
    add_library(korvel_${name} STATIC ${sources})
    target_include_directories(korvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(korvel_${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
    korvel_warnings(korvel_${name})
endfunction()
