#include "cli/cli.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/lines.h"
#include "cli/words.h"
#include "sys/output.h"
#include "sys/process.h"
#include "sys/shell.h"

Names NamesOf(const char* in, const char* out, const char* palette) {
  return {DisplayName(in, Stream::kInput), DisplayName(out, Stream::kOutput),
          palette != nullptr ? DisplayName(palette, Stream::kInput) : std::string(), in};
}

Request MakeRequest(const char* in, const char* out, const char* palette, LibraryLines& lines, unsigned threads,
                    const OutputFormat* to) {
  return {
      in, out, palette, EscapeControls(in), EscapeControls(out), &lines, threads, to != nullptr ? to->name : nullptr};
}

namespace {
// The format --to names, or null.
const OutputFormat* FormatNamed(const Program& run, const char* name) {
  for (const OutputFormat* f = run.formats; f != nullptr && f->name != nullptr; ++f) {
    if (std::strcmp(f->name, name) == 0) return f;
  }
  return nullptr;
}
}  // namespace

int RunConversion(const Program& run, int argc, char** argv) {
  Notes notes;
  try {
    PrepareProcess(argc, argv);
    const OutputFormat* to = nullptr;
    if (run.formats != nullptr && argc > 3 && std::strcmp(argv[1], "--to") == 0) {
      to = FormatNamed(run, argv[2]);
      if (to != nullptr) {
        argv[2] = argv[0];  // as if the program was run without the option
        argv += 2;
        argc -= 2;
      }
    }
    if (argc > 2 && std::strcmp(argv[1], "--batch") == 0) return RunBatch(run, argv + 2, argc - 2, to);
    const bool paletteOption = run.paletteUsage != nullptr && argc > 1 && std::strcmp(argv[1], "--palette") == 0;
    const bool palette = paletteOption && argc == 5;
    if ((argc == 3 && !paletteOption) || palette) {
      const char* in = argv[palette ? 3 : 1];
      const char* out = argv[palette ? 4 : 2];
      const char* paletteFile = palette ? argv[2] : nullptr;
      const Names names = NamesOf(in, out, paletteFile);
      PrintedLines lines("");
      std::unique_ptr<OutputFile> output;
      Outcome fault = run.convert(MakeRequest(in, out, paletteFile, lines, DecodeThreads(), to), notes, output);
      if (!fault) fault = output->Commit(notes);
      // What the run has to say, in one write, so that its lines stay whole
      // and together. Once the output is in place, memory that runs out for
      // the words changes neither the outcome nor the status: the fixed line
      // of a failure still ends the run, the notes are lost.
      try {
        WriteText(2, RunMessages(run.name, names, notes, fault));
      } catch (const std::bad_alloc&) {
        if (fault) WriteErrorLine(fault->failure, fault->width, fault->height);
      }
      return fault ? 1 : 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      WriteText(1, std::string(run.name) + " " + ZOLT_VERSION + "\n");
      return 0;
    }
    char usage[4096];
    std::snprintf(usage, sizeof usage, paletteOption ? run.paletteUsage : run.usage, argc > 0 ? argv[0] : run.name);
    WriteText(1, usage, std::strlen(usage));
    if (argc == 2 && AsksForHelp(argv[1])) {
      WriteText(1, std::string(run.help) + VariableSetting("ZOLT_THREADS", "N") +
                       " sets how many threads convert files and decode a compressed image.\nSee " +
                       ManualPage(run.name) + ".\n");
      return 0;
    }
    return 5;
  } catch (const std::bad_alloc&) {
    // The notes gathered so far are not printed: each would need memory.
    WriteErrorLine(Failure::kAllocate);
    return 1;
  }
}
