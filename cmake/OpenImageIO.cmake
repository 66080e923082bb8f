# OpenImageIO for stills and sequences (the library) and for the benchmarks' comparisons.
find_package(OpenImageIO CONFIG REQUIRED)
# Debian's OpenImageIO config names the OpenCV headers, which its reading does not need and
# which are not installed everywhere: drop include folders that do not exist.
foreach(oiio_target OpenImageIO::OpenImageIO OpenImageIO::OpenImageIO_Util)
  if(TARGET ${oiio_target})
    get_target_property(oiio_includes ${oiio_target} INTERFACE_INCLUDE_DIRECTORIES)
    if(oiio_includes)
      set(oiio_kept)
      foreach(dir ${oiio_includes})
        if(EXISTS "${dir}" OR dir MATCHES "^\\$<")
          list(APPEND oiio_kept "${dir}")
        endif()
      endforeach()
      set_target_properties(${oiio_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${oiio_kept}")
    endif()
  endif()
endforeach()
