#pragma once

// TRpcFunction, TRpcResult, EncodeMessage, DecodeMessage: the xmlBlaster socket message format.

#include <memory>
#include <string>
#include <string_view>

#include "xmlblaster/xbAccessTypes.h"
#include "xmlblaster/xbSocketInterfaces.h"

namespace velquon::xb {

// The 6-byte flag fields the client sends: an invocation, and a reply to a server invocation.
inline constexpr char kInvokeFlagBytes[] = {0, 0, 'I', 0, 0, '1'};
inline constexpr char kReturnFlagBytes[] = {0, 0, 'R', 0, 0, '1'};
inline constexpr std::string_view kInvokeFlags{kInvokeFlagBytes, sizeof kInvokeFlagBytes};
inline constexpr std::string_view kReturnFlags{kReturnFlagBytes, sizeof kReturnFlagBytes};
// Byte 3 of the flag field.
inline constexpr char kTypeInvoke = 'I';
inline constexpr char kTypeReturn = 'R';
inline constexpr char kTypeException = 'E';
// Width of the zero-padded length field that precedes every message.
inline constexpr std::size_t kLengthFieldSize = 10;

// One outgoing request or reply. Not thread-safe; owned by the code that sends it.
// When the unit list is empty, key, content and qos form the single unit sent.
class TRpcFunction {
 public:
  TRpcFunction() = default;
  explicit TRpcFunction(std::string methodName) : m_methodName(std::move(methodName)) {}

  const std::string& GetMethodName() const { return m_methodName; }
  void SetMethodName(std::string value) { m_methodName = std::move(value); }
  const std::string& GetSessionId() const { return m_sessionId; }
  void SetSessionId(std::string value) { m_sessionId = std::move(value); }
  const std::string& GetKey() const { return m_key; }
  void SetKey(std::string value) { m_key = std::move(value); }
  const std::string& GetContent() const { return m_content; }
  void SetContent(std::string value) { m_content = std::move(value); }
  const std::string& GetQos() const { return m_qos; }
  void SetQos(std::string value) { m_qos = std::move(value); }
  TMsgUnitList& GetMsgUnits() { return m_units; }
  const TMsgUnitList& GetMsgUnits() const { return m_units; }

 private:
  std::string m_methodName;
  std::string m_sessionId;
  std::string m_key;
  std::string m_content;
  std::string m_qos;
  TMsgUnitList m_units;
};

// Decoded incoming message. Not thread-safe (see IRpcResult).
class TRpcResult : public IRpcResult {
 public:
  TMsgUnitList& GetMsgUnits() override { return m_units; }
  const TMsgUnitList& GetMsgUnits() const override { return m_units; }
  const std::string& GetFlags() const override { return m_flags; }
  void SetFlags(std::string flags) override { m_flags = std::move(flags); }
  const std::string& GetRequestId() const override { return m_requestId; }
  void SetRequestId(std::string requestId) override { m_requestId = std::move(requestId); }
  const std::string& GetMethodName() const override { return m_methodName; }
  void SetMethodName(std::string methodName) override { m_methodName = std::move(methodName); }
  int GetErrorCode() const override { return m_errorCode; }
  const std::string& GetErrorText() const override { return m_errorText; }
  void SetError(int code, std::string text) override {
    m_errorCode = code;
    m_errorText = std::move(text);
  }
  bool IsError() const override { return m_errorCode != 0; }

 private:
  TMsgUnitList m_units;
  std::string m_flags;
  std::string m_requestId;
  std::string m_methodName;
  int m_errorCode = 0;
  std::string m_errorText;
};

// qos NUL key NUL decimal-length NUL content. Pure; thread-safe.
std::string EncodeMsgUnit(std::string_view qos, std::string_view key, std::string_view content);

// The whole message: ten-digit total length, flags, request id, method name, session id,
// the empty reserved field, then the units (the request's list, else its own single unit).
std::string EncodeMessage(const TRpcFunction& request, std::string_view requestId,
                          std::string_view flags);

// Decodes a body (the message without its length field). An exception message ('E') becomes
// an error result: code = number of units, text = key of the last unit. A content length
// that is not a decimal integer raises EConvertError.
std::shared_ptr<IRpcResult> DecodeMessage(std::string_view body);

// Byte 3 of a flag field, or 0 when the field is too short to carry a type.
char MessageType(std::string_view flags);

}  // namespace velquon::xb
