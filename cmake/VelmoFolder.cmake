# One library target per layout folder: every .cpp in the folder belongs to it, and the
# folders it stands on are its link dependencies, so the build shows the architecture.
# Other folders' headers are included by their folder name ("engine/brush.h"); a folder's
# own headers may be included plainly.
function(velmo_folder name)
  cmake_parse_arguments(VF "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${VF_DEPENDS})
  else()
    # A folder whose subsystem is not built yet still names its place in the build.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${VF_DEPENDS})
  endif()
endfunction()
