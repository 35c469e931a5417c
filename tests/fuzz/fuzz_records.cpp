// Every platform record reader over arbitrary bytes: each input is either read (and then
// written back) or refused with an error text; nothing else may happen. The same bytes as an
// error answer must always give an API error with a UTF-8 message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plovex/online/client.hpp"
#include "plovex/online/models.hpp"

namespace {

using namespace plovex::online;

template <class R>
void read_text(std::string_view text) {
  auto record = read_record_text<R>(text);
  if (record.ok()) {
    (void)to_json_value(record.value()).dump();
    (void)to_json_text(record.value());
  } else if (record.error().empty()) {
    std::abort();  // a refusal always says why
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_text<ApiErrorResponse>(text);
  read_text<PublishRequest>(text);
  read_text<PublishResponse>(text);
  read_text<PaginatedResponse<CatalogueTrack>>(text);
  read_text<PaginationMeta>(text);
  read_text<SalesInfo>(text);
  read_text<CatalogueTrack>(text);
  read_text<DataResponse<CatalogSummary>>(text);
  read_text<DataResponse<SalesSummary>>(text);
  read_text<DataResponse<EarningsSummary>>(text);
  read_text<DataResponse<std::vector<ArtistProfile>>>(text);
  read_text<TrackStats>(text);
  read_text<SalesSummaryBrief>(text);
  read_text<AllTimeSales>(text);
  read_text<PeriodSales>(text);
  read_text<TopTrackSale>(text);
  read_text<MonthlyBreakdown>(text);
  read_text<ArtistProfile>(text);

  // The metadata argument arrives as an in-memory value.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    auto request = read_record_value<PublishRequest>(value);
    if (!request.ok() && request.error().empty()) std::abort();
  }

  // An error answer: the first line is its content type, the rest its body.
  const auto newline = text.find('\n');
  if (newline != std::string_view::npos) {
    plovex::http::Response response;
    response.status = 400;
    response.headers.push_back({"Content-Type", std::string(text.substr(0, newline))});
    response.body = std::string(text.substr(newline + 1));
    const auto checked = check_status(std::move(response));
    if (checked.ok() || !plovex::is_valid_utf8(checked.error().text())) std::abort();
  }
  return 0;
}
