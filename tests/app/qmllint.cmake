# Runs qmllint over every QML file of the views with the module's import path; any warning fails.
file(GLOB_RECURSE files ${QML_DIR}/*.qml)
execute_process(COMMAND ${QMLLINT} -I ${BUILD_DIR}/qml ${files}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${out}${err}" report)
if(NOT status EQUAL 0 OR report MATCHES "Warning|Error")
  message(FATAL_ERROR "qmllint found problems (exit ${status}):\n${report}")
endif()
list(LENGTH files count)
message(STATUS "qmllint: ${count} files clean")
