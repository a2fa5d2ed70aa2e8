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
