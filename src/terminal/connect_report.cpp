/*
 * Compares the link's reply counters from before and after a connection attempt to tell a silent
 * line from an answered one, then says or withdraws the notice.
 */
#include "terminal/connect_report.h"

namespace kx7 {

// AfterAttempt() returns before calling this with an empty list, which would leave no number
// before "baud".
std::string NoAnswerText(const std::string& device, const std::vector<std::int32_t>& rates) {
  std::string text = "no controller answered on " + device + " at ";
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(rates[i]);
  }
  return text + " baud";
}

void NoAnswerReporter::AfterAttempt(std::error_code result, bool answered,
                                    const std::string& device,
                                    const std::vector<std::int32_t>& rates) {
  // A shut-down or a port dialog cut the attempt short: that says nothing
  // about the line.
  if (result == std::errc::operation_canceled) return;
  if (!result || answered || rates.empty()) {
    // Forgetting the line lets the next silent attempt say it again, even with identical text.
    said_.clear();
    // Answered, or the port itself failed (its own notice says why).
    notices_.End(NoticeKind::NO_ANSWER);
    return;
  }
  std::string text = NoAnswerText(device, rates);
  if (text == said_) return;
  said_ = text;
  const FrontEndWords words = notices_.Words();
  notices_.Say({NoticeKind::NO_ANSWER, text,
                "Check the cable and that the controller is on and set to this station, " +
                    words.change_port + ", or " + words.try_demo + ".",
                text});
}

std::error_code ConnectReporting::ConnectController() {
  // Drops rates noted earlier, so the report names only this attempt's.
  static_cast<void>(link_.TakeRatesOpened());
  const LineCounts before = link_.Counters();
  const std::error_code result = engine_.ConnectController();
  const LineCounts after = link_.Counters();
  // Any one difference counts: replies going from 7 to 8 within the same millisecond still means
  // answered.
  const bool answered =
      after.any_reply && (!before.any_reply || after.last_reply_ms != before.last_reply_ms ||
                          after.replies != before.replies);
  reporter_.AfterAttempt(result, answered, engine_.DevicePath(), link_.TakeRatesOpened());
  return result;
}

}  // namespace kx7
