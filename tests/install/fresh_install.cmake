# cmake -DBUILD=DIR -DPREFIX=DIR -P fresh_install.cmake: installs the build in DIR
# into an emptied PREFIX, as a user's `cmake --install` would.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install into ${PREFIX} failed")
endif()
