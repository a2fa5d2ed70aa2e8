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
  target_compile_definitions(mqtt_broker_test PRIVATE
    KX7_MQTT_PROBE="$<TARGET_FILE:mqtt_publisher_probe>")
endif()
