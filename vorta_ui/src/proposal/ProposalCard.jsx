// The proposal card: until it is built, a proposal shows its intent and status only.
export function ProposalCard({ proposal }) {
  const intent = proposal && typeof proposal.intent === "string" ? proposal.intent : "";
  const status = proposal && typeof proposal.status === "string" ? proposal.status : "";
  return (
    <div className="proposal-card" data-proposal-id={proposal?.id ?? ""}>
      <p>{intent}</p>
      <p className="proposal-status">{status}</p>
    </div>
  );
}
