# The speed-list editor (dialog template 130) and the notification-area icon,
# part of the tachyra_ui library. Included by src/ui/CMakeLists.txt after the
# library is defined.
qt_wrap_ui(tachyra_options_ui_headers ${PROJECT_SOURCE_DIR}/res/130.ui)
target_sources(tachyra_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/options_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options_dlg.h
  ${CMAKE_CURRENT_LIST_DIR}/tray_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_icon.h
  ${tachyra_options_ui_headers}
)
# ui_130.h comes from qt_wrap_ui above; automatic uic must not make a second.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/options_dlg.cpp PROPERTIES SKIP_AUTOUIC ON)
target_include_directories(tachyra_ui PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
