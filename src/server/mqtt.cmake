# The MQTT publisher of kx7-server (libmosquitto from Debian): settings,
# payloads, the outbox, the key gate and the broker connection. It sees the
# server's hub header and the layers below, nothing of the HTTP side.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBMOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
add_library(kx7_server_mqtt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_payloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_publisher.cpp)
kx7_publish_headers(kx7_server_mqtt server)
target_link_libraries(kx7_server_mqtt
  PUBLIC kx7_port kx7_base Threads::Threads
  PRIVATE PkgConfig::LIBMOSQUITTO yaml-cpp nlohmann_json::nlohmann_json kx7_warnings)
