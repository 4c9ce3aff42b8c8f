import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { TrackPicker } from "../../src/tracks/TrackPicker.jsx";
import { deferred, installFakeBridge } from "./fakeBridge.js";

const track = (id, name, extra = {}) => ({ id, name, label: null, role: null, connected: true, hasAudio: true, bypassed: false, ...extra });
const tracks = [
  track("a", "Kick", { role: "drums" }),
  track("b", "Bass", { label: "Sub bass", role: "low_end" }),
  track("c", "Vox", { connected: false }),
];

const button = () => screen.getByRole("button", { name: /^Target track: / });

describe("track picker", () => {
  it("shows 'No tracks yet' without tracks", () => {
    installFakeBridge({});
    render(<TrackPicker tracks={[]} selectedTrackId={null} proposal={null} />);
    expect(screen.getByRole("status")).toHaveTextContent("No tracks yet");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    ["a", "Target track: Kick, Drums"],
    ["b", "Target track: Sub bass, Low end"],
    ["c", "Target track: Vox, Fenlo disconnected"],
    ["gone", "Target track: Kick, Drums"],
  ])("labels the button for selection %j", (selected, label) => {
    installFakeBridge({});
    render(<TrackPicker tracks={tracks} selectedTrackId={selected} proposal={null} />);
    expect(button()).toHaveAccessibleName(label);
  });

  it.each([
    ["false", (d) => d.resolve(false)],
    ["a failure", (d) => d.reject(new Error("gone"))],
  ])("shows a pick at once and returns to the previous track on %s", async (_, settle) => {
    const answer = deferred();
    const bridge = installFakeBridge({ mxo_selectTrack: () => answer.promise });
    const user = userEvent.setup();
    render(<TrackPicker tracks={tracks} selectedTrackId="a" proposal={null} />);
    await user.click(button());
    await user.click(screen.getByRole("option", { name: /^Sub bass/ }));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(button()).toHaveFocus();
    expect(button()).toHaveAccessibleName("Target track: Sub bass, Low end");
    expect(bridge.calls).toEqual([{ name: "mxo_selectTrack", args: ["b"] }]);
    await act(async () => settle(answer));
    expect(button()).toHaveAccessibleName("Target track: Kick, Drums");
  });

  it("keeps a taken pick until the state's selection changes", async () => {
    installFakeBridge({ mxo_selectTrack: () => true });
    const user = userEvent.setup();
    const { rerender } = render(<TrackPicker tracks={tracks} selectedTrackId="a" proposal={null} />);
    await user.click(button());
    await user.click(screen.getByRole("option", { name: /^Sub bass/ }));
    expect(button()).toHaveAccessibleName(/Sub bass/);
    rerender(<TrackPicker tracks={tracks} selectedTrackId="c" proposal={null} />);
    expect(button()).toHaveAccessibleName(/Vox/);
    rerender(<TrackPicker tracks={tracks} selectedTrackId="a" proposal={null} />);
    expect(button()).toHaveAccessibleName(/Kick/);
  });

  it("strikes a disconnected track through and marks the proposal's targets", async () => {
    installFakeBridge({});
    const user = userEvent.setup();
    const proposal = { id: "p1", status: "proposed", targets: [{ trackId: "b", name: "Bass" }] };
    render(<TrackPicker tracks={tracks} selectedTrackId="a" proposal={proposal} />);
    await user.click(button());
    const vox = screen.getByRole("option", { name: "Vox, Fenlo disconnected" });
    expect(within(vox).getByText("Vox")).toHaveClass("is-disconnected");
    expect(screen.getByRole("option", { name: "Sub bass, Low end, has a suggested change" })).toHaveTextContent("Suggestion");
    const kick = screen.getByRole("option", { name: "Kick, Drums" });
    expect(kick).toHaveAttribute("aria-selected", "true");
    expect(within(kick).getByText("Kick", { selector: ".track-option-name" })).toHaveClass("is-shown");
  });

  it.each([
    ["{ArrowDown}{Enter}", "b"],
    ["{End}{Enter}", "c"],
    ["{End}{ArrowDown}{Home}{ArrowDown}{ }", "b"],
    ["{ArrowUp}{ArrowUp}{End}{ArrowUp}{Enter}", "b"],
  ])("opens on Arrow Down and picks with the keys %s", async (keys, picked) => {
    const bridge = installFakeBridge({ mxo_selectTrack: () => true });
    const user = userEvent.setup();
    render(<TrackPicker tracks={tracks} selectedTrackId="a" proposal={null} />);
    button().focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("option", { name: "Kick, Drums" })).toHaveFocus();
    await user.keyboard(keys);
    expect(bridge.calls).toEqual([{ name: "mxo_selectTrack", args: [picked] }]);
    expect(button()).toHaveFocus();
  });

  it("opens on the shown track and closes by Escape, Tab and a press outside without a call", async () => {
    const bridge = installFakeBridge({});
    const user = userEvent.setup();
    render(
      <>
        <TrackPicker tracks={tracks} selectedTrackId="b" proposal={null} />
        <button type="button">Elsewhere</button>
      </>,
    );
    await user.click(button());
    expect(screen.getByRole("option", { name: /^Sub bass/ })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(button()).toHaveFocus();
    await user.keyboard("{ArrowUp}");
    await user.keyboard("{Tab}");
    expect(screen.queryByRole("listbox")).toBeNull();
    await user.click(button());
    await user.click(screen.getByRole("button", { name: "Elsewhere" }));
    expect(screen.queryByRole("listbox")).toBeNull();
    await user.click(button());
    await user.keyboard("{Enter}");
    expect(bridge.calls).toEqual([]);
  });
});
