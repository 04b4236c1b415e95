# write_if_changed(PATH TEXT): writes TEXT to PATH unless PATH already holds exactly TEXT, so
# that an unchanged generated file keeps its time stamp and rebuilds nothing after it.
function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()
