# Widget tests of the speed-list editor and the notification-area icon, on
# Qt's virtual screen. Included by tests/ui/CMakeLists.txt.
# The shared test main gives each process a private runtime folder; a
# second ENVIRONMENT entry here would split the property list.

add_executable(options_tray_test
  ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modal_answerer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modal_answerer.h
  ${CMAKE_CURRENT_LIST_DIR}/options_dlg_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_icon_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_exit_test.cpp
)
target_link_libraries(options_tray_test PRIVATE
  tachyra_ui tachyra_test_bay Qt6::Widgets Qt6::Test GTest::gtest)
gtest_discover_tests(options_tray_test
  DISCOVERY_TIMEOUT 60
  PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 60
    LABELS ui
    RESOURCE_LOCK cpu_heavy)
