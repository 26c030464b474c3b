# Installs the client's page component into a fresh tree and checks that the
# class tools' pages land in the page folder beside the program's folder.
# -DBUILD=<build folder> -DPREFIX=<scratch install prefix> -DBINDIR=<program folder>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component client_pages --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${out}${err}")
endif()
foreach(f CountDown.html Responder.html MultipleChoice.html tool.js tool.css)
  if(NOT EXISTS ${PREFIX}/${BINDIR}/resources/html/${f})
    message(FATAL_ERROR "not installed: ${PREFIX}/${BINDIR}/resources/html/${f}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
