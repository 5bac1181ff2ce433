/*
 * Carries values by name from a request's context into a remote operation and back:
 * ExecuteSoapOperation fills the parameters and opens the call, and FetchSoapOperation copies the
 * result fields.
 */
#include "Source/Core/XMLUtilsSoap.h"

#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsErrors.h"

namespace zolt::XMLUtils {

void ExecuteSoapOperation(ISoapOperation& operation, IXMLContext& context) {
  try {
    if (!operation.Prepared()) operation.Prepare();
    const int count = operation.ParamCount();
    for (int i = 0; i < count; ++i) {
      const std::string name = operation.GetParamName(i);
      operation.SetParamAsString(name, context.GetValue(name));
    }
    operation.Open();
    try {
      FetchSoapOperation(operation, context);
    } catch (...) {
      // Reached only after Open succeeded; the outer handler then adds the context line to the
      // rethrown failure.
      operation.Close();
      throw;
    }
    operation.Close();
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.ExecuteSoapOperation - ");
  }
}

void FetchSoapOperation(ISoapOperation& operation, IXMLContext& context) {
  try {
    const int count = operation.FieldCount();
    // At the end of the output the loop still runs, so a value left in the context under a field's
    // name is blanked.
    const bool atEnd = operation.Eof();
    for (int i = 0; i < count; ++i) {
      const std::string name = operation.GetFieldName(i);
      context.SetValue(name, atEnd ? std::string() : operation.GetFieldValue(name));
    }
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.FetchSoapOperation - ");
  }
}

}  // namespace zolt::XMLUtils
