#include "LibraryRecords.h"

namespace zorv {
namespace skiv {
namespace logtool {

bool isHandlerFault(std::string_view message) {
  for (const std::string_view path :
       {std::string_view("capture handler #"), std::string_view("render handler #")}) {
    if (message.substr(0, path.size()) == path) {
      return true;
    }
  }
  return false;
}

bool isQueryFault(std::string_view message) {
  return message.substr(0, kQueryThrew.size()) == kQueryThrew;
}

bool isPluginFault(std::string_view message) {
  if (isHandlerFault(message)) {
    return true;
  }
  for (const std::string_view refusal :
       {kNullName, kNullFactory, kNameTaken, kFactoryMadeNothing, kContainerBusy}) {
    if (message == refusal) {
      return true;
    }
  }
  return message.substr(0, kFactoryThrew.size()) == kFactoryThrew || isQueryFault(message);
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
