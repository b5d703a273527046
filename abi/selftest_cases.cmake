# The cases of the ABI check's self-test: each changes one text in a copy of the tree, then says
# whether check.cmake must pass or fail on that copy, and what its report must then name (a regular
# expression). The file that includes this one defines abi_selftest_case:
#   abi_selftest_case(<name> <file> REPLACE <text> <new text> PASSES|FAILS [<report>])
#   abi_selftest_case(<name> <file> SWAP <text> <other text> PASSES|FAILS [<report>])
# Each text must occur exactly once in its file.

abi_selftest_case(swapped_operations include/zorv_skiv/IZorvRTCAvPluginManager.h
  SWAP [[virtual int32_t enableCapture(bool enable) = 0;]] [[virtual int32_t enableRender(bool enable) = 0;]]
  FAILS [[the vtable offset of method virtual int32_t zorv::skiv::IZorvRTCAvPluginManager::enableCapture\(bool\) changed from 3 to 4]])

abi_selftest_case(parameter_type include/zorv_skiv/IZorvRTCAvPlugin.h
  REPLACE [[virtual void* queryInterface(uint32_t identifier) = 0;]] [[virtual void* queryInterface(uint64_t identifier) = 0;]]
  FAILS [[member function insertion:[^']*'method virtual void\* zorv::skiv::IZorvRTCAvPlugin::queryInterface\(uint64_t\)', virtual at voffset 6/6]])

abi_selftest_case(return_type include/zorv_skiv/IZorvRTCEngine.h
  REPLACE [[virtual int registerVideoFrameObserver(]] [[virtual long registerVideoFrameObserver(]]
  FAILS [[IZorvRTCFrameSource::registerVideoFrameObserver\(zorv::skiv::IZorvRTCVideoFrameObserver\*\)' has some sub-type changes:[^a-z]*return type changed:[^a-z]*type name changed from 'int' to 'long int'[^a-z]*type size changed from 32 to 64]])

abi_selftest_case(appended_operation include/zorv_skiv/IZorvRTCAvPluginManager.h
  REPLACE [[virtual int32_t setHostValue(int32_t value) = 0;]] [[virtual int32_t setHostValue(int32_t value) = 0;
  virtual int32_t laterOperation() { return 0; }]]
  FAILS [[IZorvRTCAvPluginManager::laterOperation\(\)', virtual at voffset 12/12]])

abi_selftest_case(handler_operation include/zorv_skiv/IZorvRTCAvPlugin.h
  REPLACE [[virtual void onRenderFrame(void* first, void* second) = 0;]] [[virtual void onRenderFrameAt(int64_t when) {}
  virtual void onRenderFrame(void* first, void* second) = 0;]]
  FAILS [[the vtable offset of method virtual void zorv::skiv::IZorvRTCRenderFrameHandler::onRenderFrame\(void\*, void\*\) changed from 2 to 3]])

abi_selftest_case(removed_symbol src/exports.map
  REPLACE [[PluginCloseLog;]] ""
  FAILS [[Removed function:[^[]*\[D\] 'function void PluginCloseLog\(\)']])

abi_selftest_case(new_soname src/CMakeLists.txt
  REPLACE [[SOVERSION "${PROJECT_VERSION_MAJOR}"]] [[SOVERSION "2"]]
  FAILS [[SONAME changed from 'libzorv_skiv_plugin_manager.so.1' to 'libzorv_skiv_plugin_manager.so.2']])

abi_selftest_case(comment include/zorv_skiv/IZorvRTCAvPluginManager.h
  REPLACE [[virtual void release() = 0;]] [[// A comment of two lines, which moves every declaration below it
  // down in the file and changes nothing else.
  virtual void release() = 0;]]
  PASSES)

abi_selftest_case(swapped_module_fields include/zorv_skiv/ZorvRTCPluginModule.h
  SWAP [[const char* name;]] [[PluginFactory factory;]]
  FAILS [['const char\* name' offset changed from 64 to 128 \(in bits\)[^']*'zorv::skiv::PluginFactory factory' offset changed from 128 to 64]])

abi_selftest_case(swapped_frame_fields include/zorv_skiv/ZorvRTCVideoFrame.h
  SWAP [[int32_t width;]] [[int32_t height;]]
  FAILS [[ZorvRTCVideoFrame' changed:[^:]*data member changes:[^']*'int32_t width' offset changed from 0 to 32 \(in bits\)[^']*'int32_t height' offset changed from 32 to 0]])

abi_selftest_case(appended_frame_field include/zorv_skiv/ZorvRTCVideoFrame.h
  REPLACE [[} ZorvRTCVideoFrame;]] [[  int32_t rotation;
} ZorvRTCVideoFrame;]]
  FAILS [[ZorvRTCVideoFrame' changed:[^:]*data member insertion:[^']*'int32_t rotation', at offset 480 \(in bits\)]])
