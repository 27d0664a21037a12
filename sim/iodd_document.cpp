#include "sim/iodd_document.h"

#include <zlib.h>

#include <functional>
#include <stdexcept>

namespace sim {
namespace {

constexpr const char* kStampOpening = "<Stamp crc=\"";

std::string variant_text_id(std::size_t index) {
  return index == 0 ? "TI_ProductName" : "TI_ProductName" + std::to_string(index + 1);
}

// Where the value of the Stamp's crc lies: [begin, end).
std::pair<std::size_t, std::size_t> stamp_value_of(const std::string& document) {
  const std::size_t opening = document.find(kStampOpening);
  if (opening == std::string::npos) throw std::invalid_argument("the document has no Stamp with a crc");
  const std::size_t begin = opening + std::string(kStampOpening).size();
  const std::size_t end = document.find('"', begin);
  if (end == std::string::npos) throw std::invalid_argument("the Stamp's crc is not closed");
  return {begin, end};
}

std::uint32_t crc_of(std::uint32_t crc, const std::string& bytes, std::size_t begin, std::size_t end) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data() + begin), static_cast<z_size_t>(end - begin)));
}

std::string with_line_breaks(const std::string& text, bool crlf) {
  if (!crlf) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The last steps every document shares: line breaks, BOM, then the stamp.
std::string finished(std::string document, const IoddFacts& facts,
                     const std::function<std::uint32_t(const std::string&)>& stamp) {
  document = with_line_breaks(document, facts.crlf);
  if (facts.bom) document.insert(0, "\xEF\xBB\xBF");
  if (facts.stamp == IoddFacts::Stamp::Absent) return document;
  const auto [begin, end] = stamp_value_of(document);
  document.replace(begin, end - begin, std::to_string(stamp(document)));
  if (facts.stamp == IoddFacts::Stamp::Changed) {
    // One letter of the vendor's text, so the size stays and the XML stays well-formed.
    const std::size_t text = document.find("Sensors for factory automation");
    if (text == std::string::npos) throw std::logic_error("the vendor text is missing");
    document[text] = 's';
  }
  return document;
}

std::string stamp_element(const IoddFacts& facts) {
  if (facts.stamp == IoddFacts::Stamp::Absent) return "";
  return std::string("  ") + kStampOpening + "\">\n    <Checker name=\"" + xml_escaped(facts.checker) +
         "\" version=\"V1.1.5.0\"/>\n  </Stamp>\n";
}

// Filler parameters: a variable and its text, about 330 bytes a pair.
void add_parameters(std::size_t at_least_bytes, std::size_t base_size, std::string& variables, std::string& texts) {
  for (std::size_t n = 0; base_size + variables.size() + texts.size() < at_least_bytes; ++n) {
    const std::string id = std::to_string(n);
    variables += "        <Variable id=\"V_Parameter" + id + "\" index=\"" + std::to_string(64 + n % 16000) +
                 "\" accessRights=\"rw\" defaultValue=\"" + std::to_string(n % 250) +
                 "\">\n"
                 "          <Datatype xsi:type=\"UIntegerT\" bitLength=\"8\">\n"
                 "            <SingleValue value=\"0\"><Name textId=\"TI_Off\"/></SingleValue>\n"
                 "          </Datatype>\n"
                 "          <Name textId=\"TI_Parameter" +
                 id + "\"/>\n        </Variable>\n";
    texts += "      <Text id=\"TI_Parameter" + id + "\" value=\"Parameter " + id + " of the switching output\"/>\n";
  }
}

}  // namespace

std::string xml_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::uint32_t stamp_crc_of(const std::string& document) {
  const auto [begin, end] = stamp_value_of(document);
  return crc_of(crc_of(0, document, 0, begin), document, end, document.size());
}

std::string stamped(std::string document) {
  const auto [begin, end] = stamp_value_of(document);
  document.replace(begin, end - begin, std::to_string(stamp_crc_of(document)));
  return document;
}

std::string make_iodd_document(const IoddFacts& facts) {
  std::string variants;
  std::string variant_texts;
  for (std::size_t i = 0; i < facts.variants.size(); ++i) {
    const IoddVariantFacts& variant = facts.variants[i];
    variants += "        <DeviceVariant productId=\"" + xml_escaped(variant.product_id) +
                "\" deviceSymbol=\"device-pic.png\" deviceIcon=\"device-icon.png\">\n"
                "          <Name textId=\"" +
                variant_text_id(i) +
                "\"/>\n"
                "          <Description textId=\"TI_ProductDescr\"/>\n"
                "        </DeviceVariant>\n";
    variant_texts += "      <Text id=\"" + variant_text_id(i) + "\" value=\"" + xml_escaped(variant.name) + "\"/>\n";
  }
  const std::string first_name = facts.variants.empty() ? "" : xml_escaped(facts.variants.front().name);
  const std::string product_name = facts.product_name_default
                                       ? "        <StdVariableRef id=\"V_ProductName\" defaultValue=\"" +
                                             xml_escaped(*facts.product_name_default) + "\"/>\n"
                                       : "";

  const std::string head =
      R"(<?xml version="1.0" encoding="UTF-8"?>
<IODevice xmlns=")" +
      facts.xml_namespace +
      R"(" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.io-link.com/IODD/2010/10 IODD1.1.xsd">
  <DocumentInfo version=")" +
      xml_escaped(facts.version) + R"(" releaseDate=")" + xml_escaped(facts.release_date) +
      R"(" copyright="ORVEL Automation"/>
  <ProfileHeader>
    <ProfileIdentification>IO Device Profile</ProfileIdentification>
    <ProfileRevision>1.1</ProfileRevision>
    <ProfileName>Device Profile for IO Devices</ProfileName>
    <ProfileSource>IO-Link Consortium</ProfileSource>
    <ProfileClassID>Device</ProfileClassID>
    <ISO15745Reference>
      <ISO15745Part>1</ISO15745Part>
      <ISO15745Edition>1</ISO15745Edition>
      <ProfileTechnology>IODD</ProfileTechnology>
    </ISO15745Reference>
  </ProfileHeader>
  <ProfileBody>
    <DeviceIdentity vendorId=")" +
      xml_escaped(facts.vendor_id) + R"(" vendorName=")" + xml_escaped(facts.vendor_name) + R"(" deviceId=")" +
      xml_escaped(facts.device_id) + R"(">
      <VendorText textId="TI_VendorText"/>
      <VendorUrl textId="TI_VendorUrl"/>
      <DeviceFamily textId="TI_DeviceFamily"/>
      <DeviceVariantCollection>
)" + variants +
      R"(      </DeviceVariantCollection>
    </DeviceIdentity>
    <DeviceFunction>
      <Features blockParameter="true" dataStorage="true">
        <SupportedAccessLocks localUserInterface="false" dataStorage="true" parameter="false" localParameterization="true"/>
      </Features>
      <VariableCollection>
        <StdVariableRef id="V_DirectParameters_1"/>
        <StdVariableRef id="V_SystemCommand">
          <StdSingleValueRef value="130"/>
        </StdVariableRef>
        <StdVariableRef id="V_VendorName" defaultValue=")" +
      xml_escaped(facts.vendor_name) +
      R"("/>
)" + product_name +
      R"(        <StdVariableRef id="V_SerialNumber"/>
        <StdVariableRef id="V_FirmwareRevision"/>
        <StdVariableRef id="V_ApplicationSpecificTag" defaultValue="***"/>
        <Variable id="V_SwitchPoint" index="60" accessRights="rw" defaultValue="500">
          <Datatype xsi:type="UIntegerT" bitLength="16">
            <ValueRange lowerValue="10" upperValue="2000"/>
          </Datatype>
          <Name textId="TI_SwitchPoint"/>
        </Variable>
)";
  const std::string middle = R"(      </VariableCollection>
      <ProcessDataCollection>
        <ProcessData id="P_ProcessData">
          <ProcessDataIn id="PDI_Distance" bitLength="16">
            <Datatype xsi:type="RecordT" bitLength="16" subindexAccessSupported="false">
              <RecordItem subindex="1" bitOffset="2">
                <SimpleDatatype xsi:type="UIntegerT" bitLength="14"/>
                <Name textId="TI_Distance"/>
              </RecordItem>
              <RecordItem subindex="2" bitOffset="0">
                <SimpleDatatype xsi:type="BooleanT"/>
                <Name textId="TI_SwitchState"/>
              </RecordItem>
            </Datatype>
            <Name textId="TI_ProcessDataIn"/>
          </ProcessDataIn>
        </ProcessData>
      </ProcessDataCollection>
    </DeviceFunction>
  </ProfileBody>
  <CommNetworkProfile xsi:type="IOLinkCommNetworkProfileT" iolinkRevision=")" +
                             xml_escaped(facts.iolink_revision) + R"(">
    <TransportLayers>
      <PhysicalLayer bitrate="COM2" minCycleTime="2300" sioSupported="true" mSequenceCapability="11"/>
    </TransportLayers>
    <Test>
      <Config1 index="24" testValue="0x01"/>
    </Test>
  </CommNetworkProfile>
  <ExternalTextCollection>
    <PrimaryLanguage xml:lang="en">
      <Text id="TI_VendorText" value="Sensors for factory automation"/>
      <Text id="TI_VendorUrl" value="https://orvel.example"/>
      <Text id="TI_DeviceFamily" value="Distance sensor"/>
)" + variant_texts + R"(      <Text id="TI_ProductDescr" value="Optical distance sensor )" +
                             first_name + R"(, IO-Link 1.1"/>
      <Text id="TI_SwitchPoint" value="Switch point [mm]"/>
      <Text id="TI_Distance" value="Distance [mm]"/>
      <Text id="TI_SwitchState" value="Switching output"/>
      <Text id="TI_ProcessDataIn" value="Process data in"/>
      <Text id="TI_Off" value="off"/>
)";
  const std::string tail =
      "    </PrimaryLanguage>\n  </ExternalTextCollection>\n" + stamp_element(facts) + "</IODevice>\n";

  std::string parameters;
  std::string parameter_texts;
  add_parameters(facts.at_least_bytes, head.size() + middle.size() + tail.size(), parameters, parameter_texts);
  return finished(head + parameters + middle + parameter_texts + tail, facts, &stamp_crc_of);
}

std::string make_language_file(const IoddFacts& facts, const std::string& language) {
  IoddFacts main = facts;
  main.stamp = IoddFacts::Stamp::Verified;
  const std::string main_crc = std::to_string(stamp_crc_of(make_iodd_document(main)));
  std::string texts;
  for (std::size_t i = 0; i < facts.variants.size(); ++i) {
    texts += "    <Text id=\"" + variant_text_id(i) + "\" value=\"" + xml_escaped(facts.variants[i].name) + "\"/>\n";
  }
  const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExternalTextDocument xmlns=")" +
                               facts.xml_namespace +
                               R"(" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <DocumentInfo version=")" + xml_escaped(facts.version) +
                               R"(" releaseDate=")" + xml_escaped(facts.release_date) +
                               R"(" copyright="ORVEL Automation"/>
  <Language xml:lang=")" + xml_escaped(language) +
                               R"(">
      <Text id="TI_VendorText" value="Sensoren für die Fabrikautomation"/>
)" + texts + "  </Language>\n" +
                               stamp_element(facts) + "</ExternalTextDocument>\n";
  IoddFacts own = facts;
  if (own.stamp == IoddFacts::Stamp::Changed) own.stamp = IoddFacts::Stamp::Verified;
  return finished(document, own, [&main_crc](const std::string& bytes) {
    return crc_of(stamp_crc_of(bytes), main_crc, 0, main_crc.size());
  });
}

}  // namespace sim
