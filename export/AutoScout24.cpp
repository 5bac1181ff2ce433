#include "export/UnitFennix.h"

#include "Source/Core/Exceptions.h"

namespace fennix {

void TForm1::ExportAutoScout24() {
  throw zolt::Exception("The AutoScout24 export is not built yet");
}

}  // namespace fennix
