# The MQTT publisher: its parts on a fake hub and the fake clock, and the
# whole publisher against a real mosquitto started per test (label mqtt).
if(TARGET kx7_server_mqtt)
  find_package(yaml-cpp REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  kx7_add_test(mqtt_parts_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/mqtt_config_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/mqtt_outbox_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/mqtt_keys_test.cpp
    LIBS kx7_server_mqtt kx7_test_support yaml-cpp nlohmann_json::nlohmann_json)
  target_compile_definitions(mqtt_parts_test PRIVATE
    KX7_MQTT_SCHEMA_DIR="${PROJECT_SOURCE_DIR}/docs/mqtt")
  # GCC 12 sees possible null dereferences inside nlohmann-json, and under
  # the sanitizers uninitialised members inside std::regex, once the schema
  # checker is inlined (as in the server's own tests).
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/mqtt_outbox_test.cpp
    PROPERTIES COMPILE_OPTIONS "-Wno-null-dereference;$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>")
endif()

if(TARGET kx7_server_mqtt)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBMOSQUITTO_TEST REQUIRED IMPORTED_TARGET libmosquitto)
  add_executable(mqtt_publisher_probe ${CMAKE_CURRENT_LIST_DIR}/mqtt_probe_main.cpp)
  target_link_libraries(mqtt_publisher_probe PRIVATE kx7_server_mqtt kx7_warnings)
  target_include_directories(mqtt_publisher_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kx7_add_test(mqtt_broker_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_broker_test.cpp
    LIBS kx7_server_mqtt kx7_test_support PkgConfig::LIBMOSQUITTO_TEST yaml-cpp
         nlohmann_json::nlohmann_json
    LABELS mqtt e2e)
  add_dependencies(mqtt_broker_test mqtt_publisher_probe)
  if(KX7_SANITIZE MATCHES "address")
    # Full stacks for what libmosquitto's TLS leaves for the process, so that
    # tests/lsan.supp names it exactly (through libcrypto, which has no frame
    # pointers, the fast unwinder stops at its allocator).
    set(environment_script "${CMAKE_CURRENT_BINARY_DIR}/mqtt_broker_test_environment.cmake")
    file(WRITE "${environment_script}"
      "if(mqtt_broker_test_TESTS)\n"
      "  set_tests_properties(\${mqtt_broker_test_TESTS} PROPERTIES ENVIRONMENT\n"
      "    \"ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_script}")
  endif()
  target_compile_definitions(mqtt_broker_test PRIVATE
    KX7_MQTT_PROBE="$<TARGET_FILE:mqtt_publisher_probe>")
endif()

# kx7-server itself with an mqtt: section.
if(TARGET kx7-server AND TARGET kx7_controller AND TARGET kx7_server_mqtt)
  kx7_add_test(mqtt_server_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_server_test.cpp
    LIBS kx7_controller kx7_server kx7_server_mqtt PkgConfig::LIBMOSQUITTO_TEST
         nlohmann_json::nlohmann_json
    LABELS mqtt server e2e pty)
  # It includes the server's Asio headers: the server's own list of quiet warnings.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/mqtt_server_test.cpp
    PROPERTIES COMPILE_OPTIONS "${KX7_BEAST_QUIET}")
  target_compile_definitions(mqtt_server_test PRIVATE KX7_SERVER_PROGRAM="$<TARGET_FILE:kx7-server>"
    KX7_MQTT_SCHEMA_DIR="${PROJECT_SOURCE_DIR}/docs/mqtt")
  add_dependencies(mqtt_server_test kx7-server)
endif()
